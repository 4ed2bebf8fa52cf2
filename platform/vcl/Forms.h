#pragma once
// TForm, a top-level window read from its form description, and
// TApplication, the one application object: start-up, the main form, the
// event loop and the application-level exception handler.
//
// TForm owns every component on it; destroying the form destroys them while
// the window still exists, then the window.
// TApplication owns the forms it created and, when it had to make one, the
// Qt application object. An exception that reaches the event loop (or
// RunGuarded) is shown in a message box and the loop goes on.
//
// Lifetime: the forms, then the Qt application object, are destroyed by
// Finalize, which must run before main returns (an ApplicationScope in main
// sees to it on every path): once static destruction starts, Qt's own global
// objects (font and style caches) may already be gone, and a form destroyed
// after them crashes while its controls update. Finalize makes the object as
// it was before Initialize, so the static object's own destructor finds
// nothing of Qt left to destroy.
// Not thread-safe: the GUI thread only.

#include "platform/vcl/Controls.h"

#include <QApplication>

#include <memory>
#include <string>

namespace lark::vcl {

class TForm : public TWinControl {
public:
    explicit TForm(rtl::TComponent* owner);
    ~TForm() override;
    std::string ClassName() const override { return "TForm"; }

    void SetClientWidth(int value) { SetWidth(value); }
    void SetClientHeight(int value) { SetHeight(value); }
    bool OldCreateOrder() const { return oldCreateOrder_; }
    void SetOldCreateOrder(bool value) { oldCreateOrder_ = value; }
    int PixelsPerInch() const { return pixelsPerInch_; }
    void SetPixelsPerInch(int value) { pixelsPerInch_ = value; }
    int TextHeight() const { return textHeight_; }
    void SetTextHeight(int value) { textHeight_ = value; }

    void Show();
    void Hide();
    void Close();
    bool Showing() const;

protected:
    // Reads this form's description from the Qt resource at `path`
    // (EReadError when there is none, or when the text is invalid).
    void LoadFromResource(const std::string& path);
    void CaptionChanged() override;

private:
    class ResizeWatcher;
    std::unique_ptr<ResizeWatcher> watcher_;
    bool oldCreateOrder_ = false;
    int pixelsPerInch_ = 96;
    int textHeight_ = 13;
};

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class TApplication : public rtl::TComponent {
public:
    TApplication();
    ~TApplication() override;
    std::string ClassName() const override { return "TApplication"; }

    // Creates the Qt application object unless one exists, installs the
    // exception handler, the icon, the version, and the styles carried in
    // the executable's resources.
    void Initialize();
    bool MainFormOnTaskBar() const { return mainFormOnTaskBar_; }
    // Kept for the start-up sequence; on Linux every top-level window has its
    // own task bar entry already.
    void SetMainFormOnTaskBar(bool value) { mainFormOnTaskBar_ = value; }

    // Creates a form owned by the application; the first one becomes the main form.
    template <class F>
    void CreateForm(F*& reference)
    {
        reference = nullptr;
        auto* form = new F(this);
        reference = form;
        if (!mainForm_)
            mainForm_ = form;
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and runs the event loop until it closes or
    // Terminate ends it; returns the loop's exit code.
    int Run();
    // Ends the event loop: the application's quit path. When Initialize made
    // the Qt application object, SIGTERM, SIGINT and SIGHUP take it as well.
    void Terminate();
    // Destroys the forms and then the Qt application object made by
    // Initialize, and stops listening for the quit signals.
    void Finalize();

    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& value) { title_ = value; }

    // What the event loop does with an exception: ignore a silent abort,
    // else OnException when assigned, else ShowException.
    void HandleException(const std::exception& error);
    void ShowException(const std::exception& error);
    std::function<void(const std::exception&)> OnException;

protected:
    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

private:
    class QuitSignals;
    std::unique_ptr<QApplication> ownQtApp_;
    std::unique_ptr<QuitSignals> quitSignals_;
    TForm* mainForm_ = nullptr;
    bool mainFormOnTaskBar_ = false;
    std::string title_ = "Larkspan";
};

// The process's application object.
TApplication& Application();

// Finalizes the process's application object when the scope is left, however
// it is left. main opens one before anything else.
class ApplicationScope {
public:
    ApplicationScope() = default;
    ~ApplicationScope() { Application().Finalize(); }
    ApplicationScope(const ApplicationScope&) = delete;
    ApplicationScope& operator=(const ApplicationScope&) = delete;
};

// A question with OK and Cancel (confirmation icon); true for OK.
bool ConfirmMessage(const std::string& text);

} // namespace lark::vcl
