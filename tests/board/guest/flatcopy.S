# TORLEK.EXE's flat copy (src/platform/dos/flat_asm.S, included below) on
# copies of 0 to 17 bytes: apart, onto themselves, overlapping from above
# (the pattern repeats, as with REP MOVSB) and from below. Each case fills a
# 64-byte buffer with 0, 1, ..., 63, copies and writes the buffer to standard
# output. Addresses below 64 KB need no 4 GB limit.
        .code16
        .text
        .globl  _start
_start: xorl    %eax, %eax
        movw    %cs, %ax
        shll    $4, %eax
        addl    $buf, %eax
        movl    %eax, base              # the buffer's linear address
        movw    $cases, %si
1:      cmpb    $0xFF, (%si)
        je      9f
        xorw    %di, %di
2:      movw    %di, %ax
        movb    %al, buf(%di)
        incw    %di
        cmpw    $64, %di
        jb      2b
        movzbl  2(%si), %eax            # MachFlatCopy(dst, src, n)
        pushl   %eax
        movzbl  1(%si), %eax
        addl    base, %eax
        pushl   %eax
        movzbl  (%si), %eax
        addl    base, %eax
        pushl   %eax
        calll   MachFlatCopy
        addl    $12, %esp
        movw    $0x4000, %ax
        movw    $1, %bx
        movw    $64, %cx
        movw    $buf, %dx
        int     $0x21
        addw    $3, %si
        jmp     1b
9:      movw    $0x4C00, %ax
        int     $0x21

        .include "flat_asm.S"

        .data
base:   .long   0
cases:  # target, source, bytes (offsets in the buffer)
        .byte   8, 0, 13,   20, 0, 17,  10, 10, 8
        .byte   1, 0, 9,    2, 0, 9,    3, 0, 10,   4, 0, 11,   5, 0, 17
        .byte   0, 1, 9,    0, 3, 12,   0, 4, 16
        .byte   30, 2, 0,   30, 2, 1,   30, 2, 3,   30, 2, 4,   30, 2, 5,   30, 2, 7,   30, 2, 8
        .byte   0xFF
buf:    .fill   64, 1, 0
