/*
 * Runs the toolkit's application layer on Qt. TApplication creates or reuses the QApplication,
 * installs the exception handler, icon and resource styles, creates forms through CreateForm and
 * runs the event loop around the main form. TForm wraps a plain top-level QWidget, copies user
 * resizes back into its bounds through an event filter, and can read its layout from a Qt
 * resource. Exceptions that escape event handlers are caught in GuardedApplication::notify and
 * passed to rtl::HandleApplicationException, which Initialize routes to HandleException. Quit
 * signals reach Terminate through a pipe that the event loop watches.
 */
#include "platform/vcl/Forms.h"

#include "platform/db/DBTypes.h"
#include "platform/rtl/FormText.h"
#include "platform/vcl/Themes.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lark::vcl {

namespace {

// Catches what event handlers throw so that no exception unwinds through Qt.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            rtl::HandleApplicationException(error);
        } catch (...) {
            rtl::HandleApplicationException(std::runtime_error("Unknown exception"));
        }
        // After an exception has been reported, the event counts as not handled and the loop keeps
        // running.
        return false;
    }
};

std::string MessageOf(const std::exception& error)
{
    // Library exceptions carry their text in Message(); any other std::exception falls back to
    // what().
    if (auto* ours = dynamic_cast<const rtl::Exception*>(&error))
        return ours->Message();
    return error.what();
}

} // namespace

// ---------------------------------------------------------------- TForm

// Follows the window's size when the user (or the window system) resizes it.
class TForm::ResizeWatcher : public QObject {
public:
    explicit ResizeWatcher(TForm& form) : form_(form) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && watched == form_.Widget()) {
            const QSize size = form_.Widget()->size();
            // Only a size that differs from the control's stored Width and Height is passed on,
            // and Left and Top are kept as they are.
            if (size.width() != form_.Width() || size.height() != form_.Height())
                RunGuarded([&] { form_.SetBounds(form_.Left(), form_.Top(), size.width(), size.height()); });
        }
        // Returning false lets the widget still receive the resize event itself.
        return false;
    }

private:
    TForm& form_;
};

TForm::TForm(rtl::TComponent* owner) : TWinControl(owner, new QWidget), watcher_(std::make_unique<ResizeWatcher>(*this))
{
    // The filter must be in place before any resize arrives, so the watcher is created in the
    // initializer list.
    Widget()->installEventFilter(watcher_.get());
    // The form uses its own font rather than a parent's, and FontChanged is called directly so
    // that the initial font takes effect.
    SetParentFont(false);
    FontChanged();
}

TForm::~TForm()
{
    Destroying();
    // The child components are destroyed here, in the body, while the form's widget still exists.
    DestroyComponents();
    // watcher_ is destroyed before the base destructor runs, so the filter is detached first and
    // the widget never calls into a freed watcher.
    if (Widget())
        Widget()->removeEventFilter(watcher_.get());
}

void TForm::LoadFromResource(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw rtl::EReadError("Resource " + path + " not found");
    const QByteArray text = file.readAll();
    // The byte count is passed with the data, so the text need not be null-terminated.
    rtl::ReadForm(*this, std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

void TForm::CaptionChanged()
{
    if (Widget())
        Widget()->setWindowTitle(QString::fromStdString(Caption()));
}

void TForm::Show()
{
    if (Widget())
        Widget()->show();
}

void TForm::Hide()
{
    if (Widget())
        Widget()->hide();
}

void TForm::Close()
{
    if (Widget())
        Widget()->close();
}

bool TForm::Showing() const
{
    return Widget() && Widget()->isVisible();
}

// ---------------------------------------------------------------- TApplication

// Turns SIGTERM, SIGINT and SIGHUP into Terminate on the GUI thread: the
// handler only writes a byte to a pipe, whose reading end the event loop
// watches. Installed while the object lives; the default actions return
// afterwards.
class TApplication::QuitSignals {
public:
    explicit QuitSignals(TApplication& application)
    {
        // O_NONBLOCK keeps the handler's write and the drain loop below from blocking. O_CLOEXEC
        // keeps child processes from inheriting the pipe.
        if (::pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0)
            return; // without a pipe the signals keep their default action
        writeEnd_ = pipe_[1];
        notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &application] {
            char drained[16];
            // Reads until the pipe is empty, so several queued signals lead to a single Terminate
            // and the notifier stops firing.
            while (::read(pipe_[0], drained, sizeof drained) > 0) {
            }
            application.Terminate();
        });
        struct sigaction action {};
        action.sa_handler = &QuitSignals::OnSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART restarts system calls that the signal interrupted instead of failing them
        // with EINTR.
        action.sa_flags = SA_RESTART;
        for (int signal : kSignals)
            ::sigaction(signal, &action, nullptr);
    }

    ~QuitSignals()
    {
        if (!notifier_)
            return;
        // Default actions are restored first, so no handler runs while the pipe is being torn
        // down.
        for (int signal : kSignals)
            std::signal(signal, SIG_DFL);
        // Clearing writeEnd_ before the close keeps a late handler from writing to a closed
        // descriptor.
        writeEnd_ = -1;
        // The notifier is removed before the descriptor it watches is closed.
        notifier_.reset();
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    static constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

    static void OnSignal(int)
    {
        // write may change errno, and the interrupted code may read errno afterwards, so its value
        // is restored.
        const int saved = errno;
        if (writeEnd_ >= 0)
            [[maybe_unused]] const auto written = ::write(writeEnd_, "q", 1);
        errno = saved;
    }

    // The handler receives no object, so it reads the descriptor from this static. volatile
    // sig_atomic_t is the type a handler may safely read.
    static inline volatile std::sig_atomic_t writeEnd_ = -1;
    std::array<int, 2> pipe_{-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

TApplication::TApplication() = default;

TApplication::~TApplication()
{
    rtl::SetApplicationExceptionHandler({});
    Destroying();
    Finalize();
}

void TApplication::Finalize()
{
    // Forms go first while the QApplication still exists. Running Finalize a second time finds
    // nothing left, so the destructor's call after ApplicationScope does no harm.
    DestroyComponents();
    quitSignals_.reset();
    ownQtApp_.reset();
}

void TApplication::Initialize()
{
    // When a QApplication already exists, it is reused, and neither an own application nor the
    // quit-signal handling is set up.
    if (!QApplication::instance()) {
        // QApplication keeps references to argc and argv, so they are static and outlive it.
        static int argc = 1;
        static char name[] = "larkspan";
        static char* argv[] = {name, nullptr};
        ownQtApp_ = std::make_unique<GuardedApplication>(argc, argv);
        quitSignals_ = std::make_unique<QuitSignals>(*this);
    }
    QApplication::setApplicationName(QString::fromStdString(title_));
    QApplication::setApplicationVersion("1.0.0.0");
    QIcon icon;
    // Every file under ":/MAINICON" is added to one icon. With no files the icon stays null and
    // the window icon is left unchanged.
    for (const QString& file : QDir(":/MAINICON").entryList(QDir::Files))
        icon.addFile(":/MAINICON/" + file);
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    TStyleManager::RegisterResourceStyles();
    // The handler captures this, so the destructor clears it before the object goes away.
    rtl::SetApplicationExceptionHandler([this](const std::exception& error) { HandleException(error); });
}

int TApplication::Run()
{
    // Without a main form, the event loop is never entered and the exit code is 0.
    if (!mainForm_)
        return 0;
    mainForm_->Show();
    return QApplication::exec();
}

void TApplication::Terminate()
{
    if (QCoreApplication::instance())
        QCoreApplication::quit();
}

void TApplication::HandleException(const std::exception& error)
{
    // EAbort is a silent abort: it is neither shown nor passed to OnException.
    if (dynamic_cast<const db::EAbort*>(&error))
        return;
    if (OnException)
        OnException(error);
    else
        ShowException(error);
}

void TApplication::ShowException(const std::exception& error)
{
    // The box is modal over the main form, or has no parent when there is no main form.
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title_), QString::fromStdString(MessageOf(error)),
                    QMessageBox::Ok, mainForm_ ? mainForm_->Widget() : nullptr);
    box.exec();
}

void TApplication::Notification(rtl::TComponent* component, rtl::TOperation operation)
{
    TComponent::Notification(component, operation);
    // Forgetting the removed main form stops MainForm, Run and ShowException from using a
    // destroyed form.
    if (operation == rtl::TOperation::opRemove && component == mainForm_)
        mainForm_ = nullptr;
}

TApplication& Application()
{
    // Created on the first call and destroyed during static destruction, by which time Finalize
    // has already emptied it.
    static TApplication application;
    return application;
}

bool ConfirmMessage(const std::string& text)
{
    QMessageBox box(QMessageBox::Question, Application().Title().c_str(), QString::fromStdString(text),
                    QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::Ok);
    // Closing the box any other way than with OK counts as Cancel.
    return box.exec() == QMessageBox::Ok;
}

} // namespace lark::vcl
