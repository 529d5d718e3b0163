#pragma once
// What the launcher leaves for the preview and print modules, and how a module answers.
// Both sides build and read the hand-off from these names only.
//
// Files, all in the launcher's program folder (the folder the module is loaded from):
//   rpttemp.ini  section [rpttemp]: path = the report's template file (full path, as
//                stored in the catalogue), tempfile = <folder>/temp.cds, tempfile2 =
//                <folder>/temp2.cds. Written in that order; other sections and keys of
//                the file are kept. The print module also reads an optional [print]
//                section (printer, copies, pdf).
//   temp.cds     the result rows of the report's script, with its columns.
//   temp2.cds    the header record: one record of HeaderFieldCount fields, laid out
//                below.
//   rpttemp.lock held (flock, exclusive) by the launcher from the moment it replaces
//                the data files until the module has returned, so two runs from one
//                folder never mix their files. A module need not take it.
//
// Modules: RptPreview.so and RptPrint.so, each exporting
//   void ShowForm(void)        does the whole job and returns when it is finished;
//   int ShowFormResult(void)   optional; the outcome of the last ShowForm: 0 done,
//                              anything else failed (the module has already told the
//                              user why). A module without it counts as done.
// The launcher's exit status is 0 only when the module was loaded, had ShowForm and
// reported no failure.

#include "platform/core/FieldType.h"

#include <QString>

namespace rpt::handoff {

inline constexpr char IniFileName[] = "rpttemp.ini";
inline constexpr char LockFileName[] = "rpttemp.lock";
inline constexpr char RowsFileName[] = "temp.cds";
inline constexpr char HeaderFileName[] = "temp2.cds";
inline constexpr char Section[] = "rpttemp";
inline constexpr char KeyTemplate[] = "path";
inline constexpr char KeyRows[] = "tempfile";
inline constexpr char KeyHeader[] = "tempfile2";

inline constexpr char PreviewModule[] = "RptPreview.so";
inline constexpr char PrintModule[] = "RptPrint.so";
inline constexpr char EntryShowForm[] = "ShowForm";
inline constexpr char EntryResult[] = "ShowFormResult";
using ShowFormFn = void (*)();
using ShowFormResultFn = int (*)();
enum ModuleResult : int { ModuleDone = 0, ModuleFailed = 1 };

// The header record. Each field is named "Field" + its position; position 13 is a memo
// (text of any length), every other one a 50-byte code page 950 string.
inline constexpr int HeaderFieldCount = 26;
inline constexpr int HeaderStringSize = 50;

// What each position holds after a query. A query writes the parameter rows first, row
// n (counted from 1) into position n, and the store, company and footer after them, so
// those win where they meet: only rows 1 to 10 and row 25 keep their value.
enum HeaderPosition : int {
    HeaderUnused = 0,          // never written
    HeaderFirstParameter = 1,  // parameter rows 1..10
    HeaderLastParameter = 10,
    HeaderStoreName = 11,      // STORE_NAME of the first store_choise row
    HeaderCompany = 12,        // the second field of Bramwix.dat's first record
    HeaderFooter = 13,         // the definition's rpt_footer (the memo)
    HeaderFirstStoreColumn = 14, // store_choise columns 6..16, in order
    HeaderLastStoreColumn = 24,
    HeaderLastParameterRow = 25, // parameter row 25; rows past it have no field
};
inline constexpr int StoreColumnOffset = HeaderFirstStoreColumn - 6; // column c goes to c + 8
inline constexpr int FirstStoreColumn = HeaderFirstStoreColumn - StoreColumnOffset;
inline constexpr int LastStoreColumn = HeaderLastStoreColumn - StoreColumnOffset;

// The position a parameter row (counted from 1) is first written into; -1 past the last.
constexpr int headerPositionOfParameterRow(int row)
{
    return row >= 1 && row < HeaderFieldCount ? row : -1;
}

QString headerFieldName(int position);
// The 26 field definitions in position order.
TFieldDefs headerRecordFields();

} // namespace rpt::handoff
