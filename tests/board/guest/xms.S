# Finds the XMS driver through INT 2Fh and calls its entry: function 00h
# (version), then 08h (free memory). Exit status: the version's high byte
# (3) plus 10h when 08h answered BL = 0 with AX = DX.
        .code16
        .text
        .globl  _start
_start: movw    $0x4300, %ax
        int     $0x2F
        cmpb    $0x80, %al
        jne     none
        movw    $0x4310, %ax
        int     $0x2F
        movw    %bx, entry
        movw    %es, entry + 2
        movb    $0x00, %ah
        lcallw  *entry
        movb    %ah, %cl                # 03h
        movb    $0x08, %ah
        movb    $0x55, %bl
        lcallw  *entry
        cmpw    %ax, %dx
        jne     1f
        testb   %bl, %bl
        jnz     1f
        orb     $0x10, %cl
1:      movb    %cl, %al
        movb    $0x4C, %ah
        int     $0x21
none:   movw    $0x4CFF, %ax
        int     $0x21
entry:  .long   0
