# Flat real mode as a program enters it (a 4 GB data descriptor loaded while
# protection is on), a read above 1 MB, then the A20 gate off through the
# keyboard controller and the same read again: a machine fault.
        .code16
        .text
        .globl  _start
_start: cli
        xorl    %eax, %eax
        movw    %cs, %ax
        shll    $4, %eax
        addl    $gdt, %eax
        movl    %eax, gdtr + 2
        lgdtl   gdtr
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        jmp     1f
1:      movw    $0x08, %bx
        movw    %bx, %ds
        andb    $0xFE, %al
        movl    %eax, %cr0
        jmp     2f
2:      xorw    %ax, %ax
        movw    %ax, %ds
        movl    $0x180000, %ebx
        addr32 movl (%ebx), %eax
        sti
        movb    $0xD1, %al              # A20 off
        outb    %al, $0x64
        movb    $0xDD, %al
        outb    %al, $0x60
        addr32 movl (%ebx), %eax
        movw    $0x4C00, %ax
        int     $0x21
        .balign 8
gdt:    .quad   0
        .byte   0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0x8F, 0x00
gdtr:   .word   15
        .long   0
