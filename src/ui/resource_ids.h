// The module's resource and dialog control ids, shared by the resource
// script (zovsfx.rc) and the C++ of the user interface. Plain #defines only:
// the resource compiler reads this file too.
#pragma once

// ---- resources -----------------------------------------------------------------
#define IDI_ZOVSFX 100  // icon group: the module's icon
#define IDB_ZOVSFX 101  // bitmap: the start dialog's picture

// ---- the start dialog (STARTDLG) -------------------------------------------------
#define IDC_START_DESTINATION 101  // destination combo box
#define IDC_START_BROWSE 102
#define IDC_START_TEXT_PANE 103    // text and message pane (rich edit after start)
#define IDC_START_PROGRESS 104
#define IDC_START_PICTURE 105

// ---- the licence (LICENSEDLG) ------------------------------------------------------
#define IDC_LICENSE_TEXT 101     // licence text (read-only edit)
#define IDC_LICENSE_PICTURE 102

// ---- the replace question (REPLACEFILEDLG) ---------------------------------------
#define IDC_REPLACE_NAME 101
#define IDC_REPLACE_EXISTING_ICON 102
#define IDC_REPLACE_ARCHIVED_ICON 103
#define IDC_REPLACE_EXISTING_SIZE 104
#define IDC_REPLACE_ARCHIVED_SIZE 105
#define IDC_REPLACE_EXISTING_TIME 106
#define IDC_REPLACE_ARCHIVED_TIME 107
#define IDC_REPLACE_YES 108
#define IDC_REPLACE_NO 109
#define IDC_REPLACE_RENAME 110
#define IDC_REPLACE_YES_TO_ALL 111
#define IDC_REPLACE_NO_TO_ALL 112
#define IDC_REPLACE_CANCEL 113

// ---- the password question (GETPASSWORD1) ----------------------------------------
#define IDC_PASSWORD_EDIT 101  // password entry
#define IDC_PASSWORD_NAME 102  // name of the archive or file

// ---- the rename question (RENAMEDLG) ---------------------------------------------
#define IDC_RENAME_CURRENT 101  // current name, read-only
#define IDC_RENAME_NEW 102      // new name

// ---- the next-volume question (ASKNEXTVOL) ---------------------------------------
#define IDC_NEXTVOL_PATH 101    // volume path
#define IDC_NEXTVOL_BROWSE 102
