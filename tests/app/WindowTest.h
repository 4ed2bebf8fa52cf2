#pragma once
// The fixture of the window's end-to-end tests: a fresh main form (read from
// the executable's resources, over the real memory table) for every test
// function, shown on the offscreen platform with the focus in the grid, and
// helpers that drive it as a user does.
//
// A test class derives from WindowTest, declares its cases as private slots
// and registers itself with LARK_WINDOW_TEST(Class) in its .cpp file; the
// runner executes every registered class.

#include "LarkspanM.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <vector>

namespace lark::app::test {

class WindowTest : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<TForm1> form;

    QAbstractItemModel* GridModel() const;
    QString Cell(int row, int column) const;
    QToolButton* NavButton(vcl::TNavigateBtn button) const;
    void Click(vcl::TNavigateBtn button);
    db::TField* Field(const char* name) const;
    QWidget* FocusedWidget() const;

    // Types into the grid as a user does: the first key opens the editor,
    // the others go to whatever has the focus.
    void TypeInGrid(const QString& text);
    // Adds a record through the navigator's Insert and Post.
    void AddRecord(const QString& show, const QString& desc);

private slots:
    void initTestCase();
    void init();
    void cleanup();
};

// Presses `buttonText` in the next modal message box and remembers its text.
class BoxAnswer {
public:
    explicit BoxAnswer(QString buttonText);
    bool Answered() const { return answered_; }
    const QString& Text() const { return text_; }
    // Whether any of the box's buttons showed an icon.
    bool ButtonsHadIcons() const { return buttonsHadIcons_; }

private:
    void TryAnswer();

    QString buttonText_;
    QString text_;
    bool answered_ = false;
    bool buttonsHadIcons_ = false;
    QTimer timer_;
};

using WindowTestFactory = std::function<std::unique_ptr<QObject>()>;
std::vector<WindowTestFactory>& WindowTests();

template <class T>
struct WindowTestRegistration {
    WindowTestRegistration() { WindowTests().push_back([] { return std::make_unique<T>(); }); }
};

} // namespace lark::app::test

#define LARK_WINDOW_TEST(Class) static const lark::app::test::WindowTestRegistration<Class> registered##Class;
