/*
 * Declares the catalogue's two column sets, each entry giving a field name, type, size (0 for the
 * memo fields) and the label the launcher shows, and the key that picks one definition.
 */
#include "run/Catalogue.h"

namespace rpt {

// The order here is the column order of a definition's list; rpt_footer gets no label.
QList<TFieldDecl> reportListFields()
{
    return {
        {"rpt_index", ftWideString, 50, QString::fromUtf8("索引")},
        {"rpt_id", ftWideString, 5, QString::fromUtf8("報表代號")},
        {"rpt_name", ftWideString, 50, QString::fromUtf8("報表名稱")},
        {"rpt_Table", ftWideString, 50, QString::fromUtf8("主資料檔")},
        {"rpt_SQLScript", ftWideMemo, 0, QString::fromUtf8("SQL 敘述")},
        {"rpt_order", ftWideString, 50, QString::fromUtf8("排序數")},
        {"rpt_tempfile", ftWideString, 100, QString::fromUtf8("報表檔")},
        {"rpt_footer", ftWideMemo, 0, QString()},
    };
}

QList<TFieldDecl> parameterRowFields()
{
    return {
        {"rpt_id", ftWideString, 5, QString::fromUtf8("報表代號")},
        {"params_item", ftWideString, 10, QString::fromUtf8("參數欄")},
        {"params_label", ftWideString, 30, QString::fromUtf8("欄位說明")},
        {"params_type", ftWideString, 10, QString::fromUtf8("參數型態")},
        {"default_value", ftWideString, 50, QString::fromUtf8("查詢值")},
    };
}

// Report index first, then report number.
QStringList definitionKey()
{
    return {QStringLiteral("rpt_index"), QStringLiteral("rpt_id")};
}

} // namespace rpt
