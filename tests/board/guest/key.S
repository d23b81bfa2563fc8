# Waits for two keys and exits with the second.
        .code16
        .text
        .globl  _start
_start: movb    $0x08, %ah
        int     $0x21
        movb    $0x08, %ah
        int     $0x21
        movb    $0x4C, %ah
        int     $0x21
