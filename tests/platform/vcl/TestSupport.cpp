/*
 * Implements the shared test helpers and the test program's entry point. MessageBoxAnswer runs a
 * 10 ms timer that looks for the active modal QMessageBox and clicks the button whose text
 * matches. Its state sits in a shared object that the timer callback reaches only through a weak
 * pointer. CapturedErrors points the application's exception handler at a shared vector of
 * messages and clears the handler again on destruction.
 */
#include "TestSupport.h"

#include "platform/rtl/Exception.h"
#include "platform/vcl/Forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace lark::vcl::test {

struct MessageBoxAnswer::State {
    QString buttonText;
    QString text;
    bool answered = false;
    QTimer timer;
    int attempts = 0;
};

MessageBoxAnswer::MessageBoxAnswer(QString buttonText) : state_(std::make_shared<State>())
{
    state_->buttonText = std::move(buttonText);
    state_->timer.setInterval(10);
    // The callback holds only a weak pointer, so it never keeps State alive and does nothing once
    // the helper is gone.
    std::weak_ptr<State> weak = state_;
    QObject::connect(&state_->timer, &QTimer::timeout, [weak] {
        auto state = weak.lock();
        if (!state || state->answered)
            return;
        // Stops after 500 ticks, about five seconds at 10 ms, but still checks for a box on this
        // last tick.
        if (++state->attempts > 500)
            state->timer.stop();
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons()) {
            // Ampersands mark mnemonics in Qt button text, so "&Yes" matches "Yes".
            if (button->text().remove('&') == state->buttonText) {
                state->text = box->text();
                // Recorded and stopped before the click, so later ticks do nothing even if the
                // click leads to another box.
                state->answered = true;
                state->timer.stop();
                button->click();
                return;
            }
        }
    });
    state_->timer.start();
}

MessageBoxAnswer::~MessageBoxAnswer()
{
    state_->timer.stop();
}

bool MessageBoxAnswer::Answered() const
{
    return state_->answered;
}

QString MessageBoxAnswer::Text() const
{
    return state_->text;
}

bool WaitFor(const std::function<bool()>& done)
{
    // At most 200 waits of 10 ms, about two seconds; done is asked once more after the loop so a
    // last-moment success still counts.
    for (int i = 0; i < 200 && !done(); ++i)
        QTest::qWait(10);
    return done();
}

CapturedErrors::CapturedErrors() : messages_(std::make_shared<std::vector<std::string>>())
{
    // The handler holds its own copy of the pointer, so the vector stays valid for as long as the
    // handler lives.
    auto messages = messages_;
    Application().OnException = [messages](const std::exception& error) {
        auto* ours = dynamic_cast<const rtl::Exception*>(&error);
        messages->push_back(ours ? ours->Message() : error.what());
    };
}

CapturedErrors::~CapturedErrors()
{
    // Sets the handler to empty, not to whatever it was before construction.
    Application().OnException = nullptr;
}

} // namespace lark::vcl::test

int main(int argc, char** argv)
{
    // Tests run without a display on the offscreen platform unless the environment already names
    // one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    lark::vcl::Application().Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
