// Renders the Larkspan window to PNG files: as it starts, with two records
// entered through the navigator, and after "SetStyle". Run it on any Qt
// platform (under Xvfb, or with QT_QPA_PLATFORM=offscreen); the pictures are
// the window's own rendering, the same on both.
//
//   larkspan-screenshot <output directory>

#include "LarkspanM.h"

#include "platform/vcl/Themes.h"

#include <QDir>
#include <QPushButton>
#include <QtTest/QTest>

#include <cstdio>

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

void AddRecord(lark::app::TForm1& form, const char* show, const char* desc)
{
    form.DBNavigator1->BtnClick(lark::vcl::nbInsert);
    form.qelMemTable1->FieldByName("qelMemTable1HideShow")->SetAsString(show);
    form.qelMemTable1->FieldByName("qelMemTable1Desc")->SetAsString(desc);
    form.DBNavigator1->BtnClick(lark::vcl::nbPost);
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
        AddRecord(form, "Show", "Larkspan keeps this table in memory");
        AddRecord(form, "Hide", "Pick Hide or Show in the first column");
        form.qelMemTable1->First();
        ok = Save(form.Widget(), dir, "larkspan-records.png") && ok;
        QTest::mouseClick(static_cast<QPushButton*>(form.bnSetStyle->Widget()), Qt::LeftButton);
        ok = Save(form.Widget(), dir, "larkspan-windows10-blue.png") && ok;
        return ok ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Larkspan: %s\n", error.what());
        return 1;
    }
}
