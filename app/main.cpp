#include <cstdio>

// The main window arrives with the application layer; until then the
// program says so instead of pretending to start.
int main()
{
    std::puts("Larkspan: the main window is not built yet.");
    return 0;
}
