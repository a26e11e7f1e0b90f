/*
 * ___chkstk_ms, which GCC calls before it opens a stack frame of 4 KiB or
 * more, with the frame's size in eax.  Windows commits a thread's stack one
 * guard page at a time, so the new frame's pages are touched in order from
 * the top down: a frame that reached past the guard page would fault.  It
 * moves no stack pointer (the caller subtracts the size itself) and keeps
 * every register.
 */
__asm__(".text\n"
        ".globl ___chkstk_ms\n"
        ".def ___chkstk_ms; .scl 2; .type 32; .endef\n"
        "___chkstk_ms:\n"
        "    pushl %ecx\n"
        "    pushl %eax\n"
        /* The caller's stack pointer: above the two saved registers and the return address. */
        "    leal 12(%esp), %ecx\n"
        "1:  cmpl $0x1000, %eax\n"
        "    jb 2f\n"
        "    subl $0x1000, %ecx\n"
        "    orl $0, (%ecx)\n"
        "    subl $0x1000, %eax\n"
        "    jmp 1b\n"
        /* The last, partial page: the frame's lowest byte. */
        "2:  subl %eax, %ecx\n"
        "    orl $0, (%ecx)\n"
        "    popl %eax\n"
        "    popl %ecx\n"
        "    ret\n");
