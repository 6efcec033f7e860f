// Dialog, control, bitmap and string ids of the installer. The resource
// scripts (resources/INSTALL.RC, resources/INSTALL.DLG) include this header,
// so the numbers live in this one place.
#ifndef INSTALL_H
#define INSTALL_H

/* Program icon (pointer resource) */
#define ID_PROGRAM_ICON      1

/* Bitmaps */
#define IDB_LOGO_SMALL       201   /* 160 x 204, dialog 401 */
#define IDB_LOGO_LARGE       202   /* 200 x 256, dialog 402 */

/* Dialogs */
#define IDD_MAIN_SMALL       401   /* desktop 800 pels wide or less */
#define IDD_MAIN_LARGE       402   /* desktop wider than 800 pels */
#define IDD_PROGRESS         403
#define IDD_ERROR            404
#define IDD_OPTIONS          405

/* Controls */
#define IDC_TARGET           501   /* entry field of the main dialog */
#define IDC_STATUS           502   /* progress status line; error path line */
#define IDC_MESSAGE          503   /* error message line */
#define IDC_OK               601
#define IDC_HELP             602
#define IDC_CANCEL           603
#define IDC_INSTALL          604
#define IDC_OPTIONS          605
#define IDC_COMPONENT1       701   /* check boxes 701-705: components 1-5 */
#define IDC_COMPONENT2       702
#define IDC_COMPONENT3       703
#define IDC_COMPONENT4       704
#define IDC_COMPONENT5       705

/* Strings: product strings, prompts and notices */
#define IDS_PRODUCT_NAME     302
#define IDS_PRODUCT_SHORT    303
#define IDS_DEFAULT_PATH     304
#define IDS_ASK_CONFIG       305
#define IDS_CONFIG_UPDATED   306
#define IDS_HELP_MAIN        307
#define IDS_HELP_OPTIONS     308
#define IDS_PREREQS_ADDED    309
#define IDS_BAD_PATH         310
#define IDS_DONE_ICON        311
#define IDS_DONE_NO_ICON     312
#define IDS_INSTALL_TITLE    313
#define IDS_ASK_ICON         314
#define IDS_ASK_CONFIG_UNDO  315   /* uninstall: take the LIBPATH change back */

/* Strings: unpack errors (the values of InstallError) */
#define IDS_ERR_NOT_FOUND    321
#define IDS_ERR_NO_HEADER    322
#define IDS_ERR_DAMAGED      323
#define IDS_ERR_CANCELED     324
#define IDS_ERR_OPEN_WRITE   325
#define IDS_ERR_WRITE        326
#define IDS_ERR_MKDIR        327

/* Strings: CONFIG.SYS outcomes */
#define IDS_CONFIG_DAMAGED   328
#define IDS_CONFIG_NO_BACKUP 329
#define IDS_CONFIG_NO_TEMP   330
#define IDS_CONFIG_READONLY  331

/* Strings: message box titles */
#define IDS_TITLE_INFO       341
#define IDS_TITLE_ERROR      342
#define IDS_TITLE_OPTION     343
#define IDS_TITLE_WARNING    344

/* Strings: component prerequisites, 700 + component */
#define IDS_PREREQ_BASE      700

#endif
