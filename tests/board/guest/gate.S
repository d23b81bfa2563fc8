# The A20 gate off (INT 15h 2400h), then: a word written at 0000:0200h is read
# back at FFFF:0210h (the address line wraps); with "W" in the tail a write
# there follows (a fault), with "E" the program ends by INT 20h, otherwise by
# INT 21h 4Ch with status 12h when the wrap was seen (01h when not).
        .code16
        .text
        .globl  _start
_start: movw    $0x2400, %ax
        int     $0x15
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    $0xFFFF, %bx
        movw    %bx, %es
        movw    $0x1234, 0x200
        movw    %es:0x210, %ax
        movw    %cs, %bx
        movw    %bx, %ds
        movb    $0x12, %dl
        cmpw    $0x1234, %ax
        je      1f
        movb    $0x01, %dl
1:      cmpb    $'W', 0x82
        jne     2f
        movw    %ax, %es:0x210
2:      cmpb    $'E', 0x82
        jne     3f
        int     $0x20
3:      movb    %dl, %al
        movb    $0x4C, %ah
        int     $0x21
