# A .COM program: a "$" string, then its own command tail, then exit 7.
        .code16
        .text
        .globl  _start
_start:
        movw    $msg, %dx
        movb    $0x09, %ah
        int     $0x21
        movb    $0x40, %ah              # the tail: length at 80h, text at 81h
        movw    $1, %bx
        xorw    %cx, %cx
        movb    0x80, %cl
        movw    $0x81, %dx
        int     $0x21
        movw    $0x4C07, %ax
        int     $0x21
msg:    .ascii  "hello\r\n$"
