// Renders the Larkspan window to PNG files: as it starts; with 25 records
// (one of them non-ASCII) scrolled to the middle, in the plain style and
// after "SetStyle"; and the delete confirmation under "Windows10 Blue". Run
// it on any Qt platform (under Xvfb, or with QT_QPA_PLATFORM=offscreen); the
// pictures are the windows' own rendering, the same on both.
//
//   larkspan-screenshot <output directory>

#include "LarkspanM.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdio>
#include <string>

namespace {

bool Save(QWidget* window, const QDir& dir, const char* name)
{
    QTest::qWait(50);
    const QString path = dir.filePath(name);
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

void AppendRecord(lark::app::TForm1& form, const std::string& show, const std::string& desc)
{
    form.qelMemTable1->Append();
    form.qelMemTable1->FieldByName("qelMemTable1HideShow")->SetAsString(show);
    form.qelMemTable1->FieldByName("qelMemTable1Desc")->SetAsString(desc);
    form.qelMemTable1->Post();
}

// 25 records, the ninth in German and Japanese, with the grid scrolled so
// that neither the first nor the last record is in view.
void FillAndScroll(lark::app::TForm1& form)
{
    for (int i = 1; i <= 25; ++i) {
        if (i == 9)
            AppendRecord(form, "grüße東", "Grüße aus München, Zürich und 東京");
        else
            AppendRecord(form, i % 3 ? "Show" : "Hide", "Record " + std::to_string(i) + " of 25");
    }
    form.qelMemTable1->First();
    form.qelMemTable1->MoveBy(10);
    form.DBGrid1->View()->verticalScrollBar()->setValue(5);
}

// Answers the delete question with Cancel once it is shown, after taking
// its picture.
void PictureTheDeleteQuestion(lark::app::TForm1& form, const QDir& dir, bool& ok)
{
    QTimer::singleShot(100, [&dir, &ok] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ok = Save(box, dir, "larkspan-delete-question.png") && ok;
            box->button(QMessageBox::Cancel)->click();
        } else {
            ok = false;
        }
    });
    form.DBNavigator1->BtnClick(lark::vcl::nbDelete);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    try {
        lark::vcl::Application().Initialize();
        lark::app::TForm1 form(nullptr);
        form.Show();
        if (!QTest::qWaitForWindowExposed(form.Widget()))
            std::fprintf(stderr, "the window was not exposed; pictures may be blank\n");
        bool ok = Save(form.Widget(), dir, "larkspan-start.png");
        FillAndScroll(form);
        ok = Save(form.Widget(), dir, "larkspan-records.png") && ok;
        QTest::mouseClick(static_cast<QPushButton*>(form.bnSetStyle->Widget()), Qt::LeftButton);
        ok = Save(form.Widget(), dir, "larkspan-windows10-blue.png") && ok;
        PictureTheDeleteQuestion(form, dir, ok);
        return ok ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Larkspan: %s\n", error.what());
        return 1;
    }
}
