// The real larkspan binary ends cleanly however it is asked to: its main
// window closed by the window system, SIGTERM, SIGINT. Each case starts the
// binary, waits until it is up, asks it to end and expects exit code 0 with
// nothing on stderr that reports a crash or a sanitizer finding.
//
// Closing the window needs an X server: the suite starts its own Xvfb and
// sends the window WM_DELETE_WINDOW, as a window manager's close button does.
// Without Xvfb (or when built without Xlib) those cases are skipped; the
// signal cases also run on Qt's offscreen platform. The application's own
// quit path, Terminate, is checked in a child process that runs main's
// sequence.

#include "LarkspanM.h"

#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if LARK_HAVE_XLIB
// After gtest: Xlib's macros (None, Bool, Status) clash with its templates.
#include <X11/Xlib.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 30s; // sanitizer builds start slowly

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

[[maybe_unused]] bool ProgramExists(const char* name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// A child process with its stderr in a file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const std::string& errFile)
        : errFile_(errFile)
    {
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        for (const std::string& assignment : environment)
            ::putenv(const_cast<char*>(assignment.c_str()));
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ~Child()
    {
        if (!status_ && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running()
    {
        if (status_)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = status;
        return !status_;
    }
    // The wait status once the process ended within the patience, else nothing.
    std::optional<int> Wait()
    {
        WaitFor([this] { return !Running(); });
        return status_;
    }
    std::string Stderr() const
    {
        std::ifstream in(errFile_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    pid_t pid_ = -1;
    std::string errFile_;
    std::optional<int> status_;
};

// True once the process has a handler for `signal` (the application installs
// them when it starts; before that the default action would kill it).
bool CatchesSignal(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1U;
    return false;
}

// An X server of the suite's own, on a free display number.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
#if LARK_HAVE_XLIB
        int fds[2];
        if (!ProgramExists("Xvfb") || ::pipe(fds) != 0)
            return;
        server_ = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp"},
            std::vector<std::string>{}, ::testing::TempDir() + "larkspan-xvfb.err");
        ::close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        char number[16] = {};
        if (::poll(&ready, 1, 10000) == 1 && ::read(fds[0], number, sizeof number - 1) > 0)
            name_ = ":" + std::to_string(std::atoi(number));
        ::close(fds[0]);
        if (!name_.empty())
            display_ = XOpenDisplay(name_.c_str());
#endif
    }
    ~VirtualDisplay()
    {
#if LARK_HAVE_XLIB
        if (display_)
            XCloseDisplay(display_);
#endif
    }

    // Why the display cannot be used, or empty when it can.
    std::string Missing() const
    {
#if LARK_HAVE_XLIB
        if (display_)
            return {};
        return ProgramExists("Xvfb") ? "Xvfb did not start" : "Xvfb is not installed (package xvfb)";
#else
        return "built without Xlib (package libx11-dev)";
#endif
    }
    const std::string& Name() const { return name_; }

#if LARK_HAVE_XLIB
    // The viewable top-level window titled `title`, or 0.
    Window FindWindow(const char* title) const
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            char* name = nullptr;
            if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
                XFetchName(display_, children[i], &name) && name) {
                if (std::string(name) == title)
                    found = children[i];
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    bool HasWindow(const char* title) const { return FindWindow(title) != 0; }

    // What a window manager sends when the user closes the window.
    void RequestClose(const char* title) const
    {
        const Window window = FindWindow(title);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }
#else
    bool HasWindow(const char*) const { return false; }
    void RequestClose(const char*) const {}
#endif

private:
    std::unique_ptr<Child> server_;
    std::string name_;
#if LARK_HAVE_XLIB
    Display* display_ = nullptr;
#endif
};

enum class Platform { Offscreen, X11 };
enum class Ending { CloseWindow, Sigterm, Sigint };

struct ExitCase {
    const char* name;
    Platform platform;
    Ending ending;
};

void PrintTo(const ExitCase& c, std::ostream* out)
{
    *out << c.name;
}

class LarkspanExit : public ::testing::TestWithParam<ExitCase> {
protected:
    static void TearDownTestSuite() { display_.reset(); }
    // Started by the first case that needs it.
    static VirtualDisplay& Display()
    {
        if (!display_)
            display_ = std::make_unique<VirtualDisplay>();
        return *display_;
    }

private:
    static inline std::unique_ptr<VirtualDisplay> display_;
};

// Words that only appear on stderr when something went wrong at exit.
const char* const kFindings[] = {"AddressSanitizer", "LeakSanitizer", "runtime error", "Segmentation fault",
                                 "Aborted",          "terminate called", "QObject::",  "QWidget::"};

TEST_P(LarkspanExit, EndsWithCodeZeroAndACleanStderr)
{
    const ExitCase& c = GetParam();
    // A sanitizer build reports leaks of its own code, not of the system's.
    std::vector<std::string> environment{"LSAN_OPTIONS=suppressions=" LARK_LSAN_SUPPRESSIONS};
    if (c.platform == Platform::X11) {
        if (const std::string missing = Display().Missing(); !missing.empty()) {
            GTEST_SKIP() << "closing the window needs an X server: " << missing;
        }
        environment.insert(environment.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + Display().Name()});
    } else {
        environment.push_back("QT_QPA_PLATFORM=offscreen");
    }
    Child app({LARKSPAN_BINARY}, environment, ::testing::TempDir() + "larkspan-exit-" + c.name + ".err");
    if (c.platform == Platform::X11) {
        ASSERT_TRUE(WaitFor([&] { return !app.Running() || Display().HasWindow("Form1"); }));
    }
    if (c.ending != Ending::CloseWindow) {
        ASSERT_TRUE(WaitFor([&] { return !app.Running() || CatchesSignal(app.Pid(), SIGTERM); }));
    }
    ASSERT_TRUE(app.Running()) << app.Stderr();

    switch (c.ending) {
    case Ending::CloseWindow:
        Display().RequestClose("Form1");
        break;
    case Ending::Sigterm:
        ::kill(app.Pid(), SIGTERM);
        break;
    case Ending::Sigint:
        ::kill(app.Pid(), SIGINT);
        break;
    }
    const std::optional<int> status = app.Wait();
    ASSERT_TRUE(status) << "still running";
    const std::string err = app.Stderr();
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << err;
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0) << err;
    for (const char* finding : kFindings)
        EXPECT_EQ(err.find(finding), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Endings, LarkspanExit,
                         ::testing::Values(ExitCase{"OffscreenSigterm", Platform::Offscreen, Ending::Sigterm},
                                           ExitCase{"OffscreenSigint", Platform::Offscreen, Ending::Sigint},
                                           ExitCase{"X11CloseWindow", Platform::X11, Ending::CloseWindow},
                                           ExitCase{"X11Sigterm", Platform::X11, Ending::Sigterm}),
                         [](const auto& info) { return std::string(info.param.name); });

// main's sequence, with the loop ended by the application's own quit path as
// soon as it runs; the scope finalizes the application as main's does.
int RunMainUntilTerminated()
{
    using lark::vcl::Application;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const lark::vcl::ApplicationScope scope;
    lark::app::TForm1* Form1 = nullptr;
    Application().Initialize();
    Application().SetMainFormOnTaskBar(true);
    Application().CreateForm(Form1);
    QTimer::singleShot(0, [] { Application().Terminate(); });
    return Application().Run();
}

TEST(LarkspanQuit, TerminateEndsTheLoopAndTheProcessExitsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(RunMainUntilTerminated()), ::testing::ExitedWithCode(0),
                ::testing::Not(::testing::AnyOf(::testing::HasSubstr("Sanitizer"), ::testing::HasSubstr("runtime error"),
                                                ::testing::HasSubstr("QObject::"), ::testing::HasSubstr("QWidget::"))));
}

} // namespace
