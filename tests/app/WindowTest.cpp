/*
 * Supplies the shared fixture and runner for the window's end-to-end tests. Before each test
 * function, init builds a fresh TForm1, shows it, waits until it is exposed and puts the focus in
 * its grid; cleanup destroys it. The protected helpers read the grid's Qt model and press
 * navigator buttons the way a user would. BoxAnswer polls for a modal message box and presses a
 * button chosen by its text. WindowTests() collects factories registered at static initialization,
 * and main runs each class in turn.
 */
#include "WindowTest.h"

#include "platform/vcl/Themes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTableView>
#include <QtTest/QtTest>

namespace lark::app::test {

QAbstractItemModel* WindowTest::GridModel() const
{
    return form->DBGrid1->View()->model();
}

QString WindowTest::Cell(int row, int column) const
{
    return GridModel()->index(row, column).data().toString();
}

QToolButton* WindowTest::NavButton(vcl::TNavigateBtn button) const
{
    return form->DBNavigator1->Button(button);
}

void WindowTest::Click(vcl::TNavigateBtn button)
{
    QTest::mouseClick(NavButton(button), Qt::LeftButton);
}

db::TField* WindowTest::Field(const char* name) const
{
    return form->qelMemTable1->FieldByName(name);
}

QWidget* WindowTest::FocusedWidget() const
{
    return QApplication::focusWidget();
}

void WindowTest::TypeInGrid(const QString& text)
{
    // Iterating UCS-4 code points sends a character outside the BMP as one key event, not two
    // surrogate halves.
    for (const char32_t c : text.toUcs4()) {
        // Until the in-place editor exists, the key goes to the grid view so that it can open the
        // editor. After that it goes to the focused widget, which is the editor.
        QWidget* target = form->DBGrid1->InplaceEditor() ? QApplication::focusWidget() : form->DBGrid1->View();
        const QString typed = QString::fromUcs4(&c, 1);
        // Keys by text, so that any character can be typed (keyClicks takes ASCII only).
        QTest::sendKeyEvent(QTest::Press, target, Qt::Key_unknown, typed, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, target, Qt::Key_unknown, typed, Qt::NoModifier);
    }
}

void WindowTest::AddRecord(const QString& show, const QString& desc)
{
    // The fields are set through the dataset while it is in insert state, not typed into the grid,
    // and Post then stores the record.
    Click(vcl::nbInsert);
    Field("qelMemTable1HideShow")->SetAsString(show.toStdString());
    Field("qelMemTable1Desc")->SetAsString(desc.toStdString());
    Click(vcl::nbPost);
}

void WindowTest::initTestCase()
{
    vcl::Application().Initialize();
}

void WindowTest::init()
{
    vcl::TStyleManager::TrySetStyle("Windows", false);
    form = std::make_unique<TForm1>(nullptr);
    form->Show();
    QVERIFY(QTest::qWaitForWindowExposed(form->Widget()));
    // The focus is only granted inside the active window, so the hasFocus check below would
    // otherwise never succeed.
    QApplication::setActiveWindow(form->Widget());
    form->DBGrid1->View()->setFocus();
    QTRY_VERIFY(form->DBGrid1->View()->hasFocus());
}

void WindowTest::cleanup()
{
    form.reset();
}

BoxAnswer::BoxAnswer(QString buttonText) : buttonText_(std::move(buttonText))
{
    // The timer keeps polling while the message box runs its own modal loop, since that nested
    // loop still delivers timer events.
    QObject::connect(&timer_, &QTimer::timeout, [this] { TryAnswer(); });
    timer_.start(10);
}

void BoxAnswer::TryAnswer()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A tick that finds no message box, or comes after the answer, does nothing; the timer waits
    // for the next tick.
    if (!box || answered_)
        return;
    for (QAbstractButton* button : box->buttons()) {
        // remove('&') strips mnemonic markers, so a button labelled "&Yes" matches "Yes".
        if (button->text().remove('&') == buttonText_) {
            // The text and icons are captured before click(), because the click ends the box.
            text_ = box->text();
            for (const QAbstractButton* any : box->buttons())
                buttonsHadIcons_ = buttonsHadIcons_ || !any->icon().isNull();
            answered_ = true;
            // The timer is stopped before the click, so a later message box is not answered too.
            timer_.stop();
            button->click();
            return;
        }
    }
}

std::vector<WindowTestFactory>& WindowTests()
{
    // A function-local static is constructed on first use, so registrations running in other
    // files' static initializers find the vector ready whatever the initialization order.
    static std::vector<WindowTestFactory> tests;
    return tests;
}

} // namespace lark::app::test

// Runs every registered test class; the exit code counts the failed ones.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (const auto& create : lark::app::test::WindowTests()) {
        const std::unique_ptr<QObject> test = create();
        // qExec returns nonzero when any function of the class fails, so failed counts failing
        // classes, not failing test functions.
        failed += QTest::qExec(test.get(), argc, argv) != 0;
    }
    return failed;
}
