/* The program's handlers of Ctrl-C (INT 23h, called by DOS), Ctrl-Break
 * (INT 1Bh, called by the BIOS's keyboard interrupt) and critical errors
 * (INT 24h, called by DOS). They run with any DS, so what they note lives in
 * the code segment. */
        .code16
        .text

        .balign 2
break_count:                            /* keys noted since MachTakeBreaks */
        .word   0

/* Ctrl-C: noted; the IRET makes DOS carry on with the call it was making. */
break_int23:
        incw    %cs:break_count
        iret

/* Ctrl-Break: noted; nothing else of the keyboard interrupt is ours. */
break_int1b:
        incw    %cs:break_count
        iret

/* A critical error: Fail, so that the DOS call returns an error. */
break_int24:
        movb    $3, %al
        iret

/* void MachBreakHandlers(farptr_t handlers[3]): 23h, 1Bh, 24h */
        .globl  MachBreakHandlers
MachBreakHandlers:
        movl    4(%esp), %edx
        movw    %cs, %ax
        movw    $break_int23, (%edx)
        movw    %ax, 2(%edx)
        movw    $break_int1b, 4(%edx)
        movw    %ax, 6(%edx)
        movw    $break_int24, 8(%edx)
        movw    %ax, 10(%edx)
        retl

/* uint16_t MachTakeBreaks(void) */
        .globl  MachTakeBreaks
MachTakeBreaks:
        xorl    %eax, %eax
        xchgw   %ax, %cs:break_count    /* one instruction: no key is lost */
        retl
