# Exits with the low byte of the machine status word.
        .code16
        .text
        .globl  _start
_start: smsw    %ax
        movb    $0x4C, %ah
        int     $0x21
