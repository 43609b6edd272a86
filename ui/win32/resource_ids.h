// Resource and control ids of the Windows dialog, shared by the resource script and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_VARNEL_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_ABOUT_ICON 100

#define IDC_LOAD_MCU 1000
#define IDC_LOAD_FPGA 1003
#define IDC_PROGRESS 1005
#define IDC_LOG 1006
#define IDC_PORT_LIST 1007
#define IDC_BAUD_LIST 1008
#define IDC_BAUD_LABEL 1011
#define IDC_PORT_LABEL 1015
#define IDC_UPDATE 1016

// The system menu's About item; the low four bits are the system's own.
#define IDM_ABOUTBOX 0x0010
