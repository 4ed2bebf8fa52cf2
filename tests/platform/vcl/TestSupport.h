#pragma once
// Helpers shared by the widget tests: answering modal message boxes and
// collecting what the application's exception handler was given.

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lark::vcl::test {

// Answers the next modal message box that opens (within a few seconds) by
// pressing the button with `buttonText`, and records the box's text.
class MessageBoxAnswer {
public:
    explicit MessageBoxAnswer(QString buttonText);
    ~MessageBoxAnswer();
    bool Answered() const;
    QString Text() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Processes events until `done` answers true or about two seconds pass;
// returns `done()`.
bool WaitFor(const std::function<bool()>& done);

// While alive, the application's exception handler records messages instead
// of showing them.
class CapturedErrors {
public:
    CapturedErrors();
    ~CapturedErrors();
    const std::vector<std::string>& Messages() const { return *messages_; }

private:
    std::shared_ptr<std::vector<std::string>> messages_;
};

} // namespace lark::vcl::test
