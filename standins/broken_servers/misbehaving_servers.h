/*
 * Stand-ins that misbehave towards the process that loads them rather than
 * towards COM: a filter that writes to stdout and stderr, a server whose
 * DllMain ends the process, and a registry library that faults.
 * README.md beside this file describes them.
 */
#ifndef PELLORVANE_MISBEHAVING_SERVERS_H
#define PELLORVANE_MISBEHAVING_SERVERS_H

#define CHATTY_SERVER_DLL L"ChattyServer.dll"       /* i386: a working filter that writes while it loads and creates */
#define EXITING_SERVER_DLL L"ExitingServer.dll"     /* i386: DllMain calls ExitProcess */
#define FAULTING_DLLMAIN_DLL L"FaultingDllMain.dll"   /* i386: DllMain writes through a null pointer */
#define FAILING_DLLMAIN_DLL L"FailingDllMain.dll"     /* i386: DllMain returns FALSE */
#define FAULTING_REGISTRY_DLL L"FaultingRegistry.dll" /* i386: examples/faulting_qxintrfu.c, a QXIntrfu.dll that faults */

/* ChattyServer.dll's class is this DLL's, beside it, with the class key's "Stand-in Kind". */
#define CHATTY_SERVER_CLASS_DLL L"StandinFilters.dll"
/* What it writes: from DllMain and DllGetClassObject to stdout, from DllGetClassObject to stderr. */
#define CHATTY_SERVER_DLLMAIN_TEXT "chatty DllMain\n"
#define CHATTY_SERVER_CREATE_TEXT "    cause              created: {\"fake\": 1}\x1b[2J\n"
#define CHATTY_SERVER_ERROR_TEXT "chatty stderr\n"

#define EXITING_SERVER_EXIT_CODE 7

/* LingeringServer.dll: CHATTY_SERVER_CLASS_DLL's class too, and what it writes on each DllGetClassObject:
 * through the C runtime, through WriteFile on the standard error handle, and from the thread that the call
 * before started, which writes when this call begins. */
#define LINGERING_SERVER_DLL L"LingeringServer.dll"
#define LINGERING_SERVER_STDOUT_TEXT "lingering C runtime stdout\n"
#define LINGERING_SERVER_STDERR_TEXT "lingering C runtime stderr\n"
#define LINGERING_SERVER_WRITEFILE_TEXT "lingering WriteFile\n"
#define LINGERING_SERVER_THREAD_TEXT "lingering thread of the call before\n"

/*
 * SideEffectServer.dll: CHATTY_SERVER_CLASS_DLL's class too, whose DllGetClassObject first changes one state
 * of the process that a host relies on, as the REG_SZ SIDE_EFFECT_VALUE on the class key says, and leaves it so.
 */
#define SIDE_EFFECT_SERVER_DLL L"SideEffectServer.dll"
#define SIDE_EFFECT_VALUE L"Side Effect"
#define SIDE_EFFECT_COUNINITIALIZE L"couninitialize" /* CoUninitialize once */
#define SIDE_EFFECT_DIRECTORY L"directory"           /* the current directory becomes the Windows directory */
#define SIDE_EFFECT_PATH L"path"                     /* PATH gets SIDE_EFFECT_PATH_ENTRY and ';' in front */
#define SIDE_EFFECT_PATH_ENTRY L"C:\\pellorvane-side-effect"
#define SIDE_EFFECT_X87 L"x87"                       /* the x87 precision control becomes 24 bits */
#define SIDE_EFFECT_X87_PRECISION_BITS 0x300u
#define SIDE_EFFECT_MXCSR L"mxcsr"                   /* MXCSR gets flush-to-zero and denormals-are-zero */
#define SIDE_EFFECT_MXCSR_BITS 0x8040u
#define SIDE_EFFECT_LOCALE L"locale"                 /* the thread's locale becomes SIDE_EFFECT_LOCALE_ID */
#define SIDE_EFFECT_LOCALE_ID 0x0407u
#define SIDE_EFFECT_ERROR_MODE L"error-mode"         /* the error mode gets SIDE_EFFECT_ERROR_MODE_BITS */
#define SIDE_EFFECT_ERROR_MODE_BITS 0x0004u          /* SEM_NOALIGNMENTFAULTEXCEPT */
#define SIDE_EFFECT_HEAP L"heap"                     /* overwrites the header of a block of the process heap */
#define SIDE_EFFECT_CLOSE_STDOUT L"close-stdout"     /* closes the standard output handle */

#endif
