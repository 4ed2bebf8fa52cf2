#include "LarkspanM.h"

#include <QMessageBox>

#include <cstdio>

int main()
{
    using lark::vcl::Application;
    const lark::vcl::ApplicationScope scope; // the forms end while Qt still exists
    try {
        lark::app::TForm1* Form1 = nullptr;
        Application().Initialize();
        Application().SetMainFormOnTaskBar(true);
        Application().CreateForm(Form1);
        return Application().Run();
    } catch (const std::exception& error) {
        // Start-up failed before the event loop could report it.
        std::fprintf(stderr, "Larkspan: %s\n", error.what());
        if (QApplication::instance())
            QMessageBox::critical(nullptr, "Larkspan", QString::fromUtf8(error.what()));
        return 1;
    }
}
