# Puts its own handler on INT 21h, which counts calls and chains to the old
# vector; a failing call must still report its carry through the chain.
        .code16
        .text
        .globl  _start
_start:
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old
        movw    %es, old + 2
        movw    $0x2521, %ax
        movw    $handler, %dx
        int     $0x21
        movw    $msg, %dx               # through the handler to DOS
        movb    $0x09, %ah
        int     $0x21
        movw    $0x3D00, %ax            # a file that is not there: carry, AX = 2
        movw    $nofile, %dx
        int     $0x21
        jnc     1f
        cmpw    $2, %ax
        jne     1f
        orb     $0x10, flag
1:      pushw   %ds                     # the old vector back
        ldsw    old, %dx
        movw    $0x2521, %ax
        int     $0x21
        popw    %ds
        movb    count, %al
        orb     flag, %al
        movb    $0x4C, %ah
        int     $0x21
handler:
        incw    %cs:count
        ljmp    *%cs:old
count:  .word   0
flag:   .byte   0
old:    .long   0
msg:    .ascii  "chained\r\n$"
nofile: .asciz  "NOFILE.X"
