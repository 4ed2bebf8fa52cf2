#pragma once
// The main form of Larkspan: a grid and a navigator over an in-memory table,
// and a button that switches the application to the "Windows10 Blue" style.
// The form, its components and their settings come from the form
// description carried in the executable (LarkspanM.form).

#include "engine/qelMemTable.h"
#include "platform/db/DataSource.h"
#include "platform/vcl/DBCtrls.h"
#include "platform/vcl/DBGrids.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace lark::app {

class TForm1 : public vcl::TForm {
public:
    // Reads the form description; EReadError when it is missing or invalid.
    explicit TForm1(rtl::TComponent* owner);
    std::string ClassName() const override { return "TForm1"; }

    // The form's components, bound by name once the description is read.
    vcl::TDBGrid* DBGrid1 = nullptr;
    vcl::TPanel* Panel1 = nullptr;
    vcl::TButton* bnSetStyle = nullptr;
    vcl::TDBNavigator* DBNavigator1 = nullptr;
    db::TDataSource* DataSource1 = nullptr;
    engine::TqelMemTable* qelMemTable1 = nullptr;

    void bnSetStyleClick(rtl::TComponent* Sender);

    rtl::TNotifyEvent MethodAddress(const std::string& name) override;
};

// Makes every class the form description names known to the form reader.
void RegisterLarkspanClasses();

} // namespace lark::app
