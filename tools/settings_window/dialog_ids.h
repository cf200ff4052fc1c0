// The settings window's dialog and control identifiers, shared by the resource
// script, the dialog's code and the tests that drive the window by messages.
// Plain defines: the resource compiler reads this file too.
#pragma once

#define IDD_SETTINGS 100

#define IDC_PLUGIN_PATH 1001
#define IDC_SETTINGS_PATH 1002
#define IDC_ADDRESS 1003
#define IDC_ADDRESS_PROBLEM 1004
#define IDC_PORT 1005
#define IDC_PORT_PROBLEM 1006
#define IDC_POLL_PERIOD 1007
#define IDC_POLL_PERIOD_PROBLEM 1008
#define IDC_INPUT_VARIABLES 1009
#define IDC_CHECK 1010
#define IDC_SAVE 1011
#define IDC_RESULT 1012
#define IDC_STATUS 1013
// IDCANCEL (2) is the window's Cancel/Close button.
