/*
 * Registers the toolkit's classes with the property registry that form descriptions are read
 * through. Each RegisterClass names the class and its parent class and declares properties through
 * getter and setter pairs. Modifiers such as Default, Idents and Stored follow the property they
 * belong to in the chain. RegisterVclClasses registers graphics, controls, forms and data controls
 * in that order, then the data-access classes.
 */
#include "platform/vcl/VclClasses.h"

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/Registration.h"
#include "platform/rtl/Properties.h"
#include "platform/vcl/DBCtrls.h"
#include "platform/vcl/DBGrids.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace lark::vcl {

namespace {

using rtl::RegisterClass;

void RegisterGraphics()
{
    // Charset and Color accept either a number or a name from their Idents list. For example,
    // DEFAULT_CHARSET stands for 1 and ANSI_CHARSET for 0.
    RegisterClass<TFont>("TFont", "TPersistent")
        .Integer("Charset", &TFont::Charset, &TFont::SetCharset)
        .Idents({{"DEFAULT_CHARSET", DEFAULT_CHARSET}, {"ANSI_CHARSET", 0}})
        .Integer("Color", &TFont::Color, &TFont::SetColor)
        .Idents(ColorIdents())
        .Integer("Height", &TFont::Height, &TFont::SetHeight)
        .Text("Name", &TFont::Name, &TFont::SetName)
        .Set("Style", &TFont::Style, &TFont::SetStyle, {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"});
}

void RegisterControls()
{
    // TControl's list is inherited by every class registered with TWinControl as its parent.
    RegisterClass<TControl>("TControl", "TComponent")
        .Integer("Left", &TControl::Left, &TControl::SetLeft)
        .Integer("Top", &TControl::Top, &TControl::SetTop)
        .Integer("Width", &TControl::Width, &TControl::SetWidth)
        .Integer("Height", &TControl::Height, &TControl::SetHeight)
        .Enumeration("Align", &TControl::Align, &TControl::SetAlign,
                     {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom"})
        .Default(alNone)
        .Set("Anchors", &TControl::Anchors, &TControl::SetAnchors, {"akLeft", "akTop", "akRight", "akBottom"})
        .Default(TAnchors{akLeft, akTop})
        .Text("Caption", &TControl::Caption, &TControl::SetCaption)
        .Default("")
        .Integer("Color", &TControl::Color, &TControl::SetColor)
        .Idents(ColorIdents())
        .Default(clBtnFace)
        .Boolean("Enabled", &TControl::Enabled, &TControl::SetEnabled)
        .Default(true)
        .Object("Font", &TControl::Font)
        .Stored([](const TControl& c) { return !c.ParentFont(); })
        .Boolean("ParentFont", &TControl::ParentFont, &TControl::SetParentFont)
        .Default(true)
        .Text("Hint", &TControl::Hint, &TControl::SetHint)
        .Default("")
        .Boolean("Visible", &TControl::Visible, &TControl::SetVisible)
        .Default(true);
    RegisterClass<TWinControl>("TWinControl", "TControl")
        .Integer("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder)
        .Default(-1);
    // TPanel adds no properties of its own and uses those of TWinControl and TControl.
    RegisterClass<TPanel>("TPanel", "TWinControl");
    RegisterClass<TButton>("TButton", "TWinControl")
        .Event("OnClick", &TButton::OnClickBinding, &TButton::SetOnClickBinding);
}

void RegisterForms()
{
    // TForm is registered under TComponent, not TControl, so it receives none of TControl's
    // properties and declares each one it reads here.
    RegisterClass<TForm>("TForm", "TComponent")
        .Integer("Left", &TForm::Left, &TForm::SetLeft)
        .Integer("Top", &TForm::Top, &TForm::SetTop)
        .Text("Caption", &TForm::Caption, &TForm::SetCaption)
        .Default("")
        .Integer("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight)
        .Integer("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth)
        .Integer("Color", &TForm::Color, &TForm::SetColor)
        .Idents(ColorIdents())
        .Object("Font", &TForm::Font)
        .Boolean("OldCreateOrder", &TForm::OldCreateOrder, &TForm::SetOldCreateOrder)
        .Integer("PixelsPerInch", &TForm::PixelsPerInch, &TForm::SetPixelsPerInch)
        .Integer("TextHeight", &TForm::TextHeight, &TForm::SetTextHeight);
}

void RegisterDataControls()
{
    RegisterClass<TColumnTitle>("TColumnTitle", "TPersistent")
        .Text("Caption", &TColumnTitle::Caption, &TColumnTitle::SetCaption)
        .Default("");
    // Columns are collection items held in TDBGrid's Columns collection.
    RegisterClass<TColumn>("TColumn", "TCollectionItem")
        .Boolean("Expanded", &TColumn::Expanded, &TColumn::SetExpanded)
        .Default(true)
        .Text("FieldName", &TColumn::FieldName, &TColumn::SetFieldName)
        .Default("")
        .StringList("PickList", &TColumn::PickList, &TColumn::SetPickList)
        .Stored([](const TColumn& c) { return !c.PickList().empty(); })
        .Boolean("ReadOnly", &TColumn::ReadOnly, &TColumn::SetReadOnly)
        .Default(false)
        .Object("Title", &TColumn::Title)
        .Boolean("Visible", &TColumn::Visible, &TColumn::SetVisible)
        .Default(true)
        .Integer("Width", &TColumn::Width, &TColumn::SetWidth)
        .Default(0);
    RegisterClass<TDBGrid>("TDBGrid", "TWinControl")
        .Component("DataSource", &TDBGrid::DataSource, &TDBGrid::SetDataSource)
        .Boolean("ReadOnly", &TDBGrid::ReadOnly, &TDBGrid::SetReadOnly)
        .Default(false)
        .Object("TitleFont", &TDBGrid::TitleFont)
        .Collection("Columns", &TDBGrid::Columns);
    RegisterClass<TDBNavigator>("TDBNavigator", "TWinControl")
        .Component("DataSource", &TDBNavigator::DataSource, &TDBNavigator::SetDataSource)
        .Set("VisibleButtons", &TDBNavigator::VisibleButtons, &TDBNavigator::SetVisibleButtons,
             {"nbFirst", "nbPrior", "nbNext", "nbLast", "nbInsert", "nbDelete", "nbEdit", "nbPost", "nbCancel",
              "nbRefresh"})
        .Default(TDBNavigator::AllButtons())
        .Boolean("ConfirmDelete", &TDBNavigator::ConfirmDelete, &TDBNavigator::SetConfirmDelete)
        .Default(true);
}

} // namespace

void RegisterVclClasses()
{
    RegisterGraphics();
    RegisterControls();
    RegisterForms();
    RegisterDataControls();
    // The data-access classes are registered last, after all the visual classes.
    db::RegisterDataAccessClasses();
}

} // namespace lark::vcl
