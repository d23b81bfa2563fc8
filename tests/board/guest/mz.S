# An MZ program with one relocation: the segment of its message; it uses the
# stack the header sets up, writes CMOS byte 10h and exits with what it reads back.
        .code16
        .text
hdr:    .ascii  "MZ"
        .word   (end - hdr) % 512
        .word   (end - hdr + 511) / 512
        .word   1                       # relocations
        .word   2                       # header paragraphs
        .word   0x20                    # minimum allocation
        .word   0x20                    # maximum allocation
        .word   (stack - image) / 16    # SS
        .word   0x100                   # SP
        .word   0
        .word   start - image           # IP
        .word   0                       # CS
        .word   relocs - hdr
        .word   0
relocs: .word   fixup - image, 0
image:
start:  .byte   0xB8                    # mov ax, imm16: the message's segment
fixup:  .word   (text - image) / 16
        movw    %ax, %ds
        movw    $0x1234, %ax
        pushw   %ax
        popw    %bx
        cmpw    $0x1234, %bx
        jne     bad
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $textend - text, %cx
        xorw    %dx, %dx
        int     $0x21
        movb    $0x10, %al
        outb    %al, $0x70
        movb    $0x5A, %al
        outb    %al, $0x71
        xorb    %al, %al
        inb     $0x71, %al
        movb    $0x4C, %ah
        int     $0x21
bad:    movw    $0x4CEE, %ax
        int     $0x21
        .org    image + 0x40
text:   .ascii  "from mz\r\n"
textend:
        .org    image + 0x50
stack:
end:
