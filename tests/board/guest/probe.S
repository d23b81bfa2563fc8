# The flat-mode probe as the program makes it: a word read through DS = 0 at
# offset 10000h with the INT 0Dh vector pointed at a handler that steps over
# the 3-byte read and clears a flag. In plain real mode the read faults; after
# flat real mode is switched on it does not. Exit status: bit 0 the first
# probe's flag, bit 1 the second's (2 expected).
# With the word N the probe runs with no handler of its own (the fault ends
# the run); with H it reads at 200000h through a zero-based DS without flat
# real mode (a fault too).
        .code16
        .text
        .globl  _start
_start: movb    0x82, %dl               # the first character of the command tail
        cmpb    $0x48, %dl
        jne     1f
        xorw    %ax, %ax
        movw    %ax, %ds
        movl    $0x200000, %ebx
        addr32 movl (%ebx), %eax
        jmp     done
1:      call    probe
        movb    %cs:flag, %cl           # 0: the read faulted
        cli                             # flat real mode, as FLAT.COM enters it
        xorl    %eax, %eax
        movw    %cs, %ax
        shll    $4, %eax
        addl    $gdt, %eax
        movl    %eax, %cs:gdtr + 2
        lgdtl   %cs:gdtr
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        jmp     2f
2:      movw    $0x08, %bx
        movw    %bx, %ds
        andb    $0xFE, %al
        movl    %eax, %cr0
        jmp     3f
3:      sti
        call    probe
        movb    %cs:flag, %al
        shlb    $1, %al
        orb     %cl, %al
        movb    $0x4C, %ah
        int     $0x21
done:   movw    $0x4C00, %ax
        int     $0x21

probe:  pushw   %ds
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    $1, %cs:flag
        cmpb    $0x4E, %dl
        je      4f
        movl    0x34, %ebx
        movw    $handler, 0x34
        movw    %cs, 0x36
4:      movl    $0x10000, %eax
        addr32 movw (%eax), %ax         # 67 8B 00
        cmpb    $0x4E, %dl
        je      5f
        movl    %ebx, 0x34
5:      popw    %ds
        ret

handler:
        pushw   %bp
        movw    %sp, %bp
        addw    $3, 2(%bp)
        movw    $0, %cs:flag
        popw    %bp
        iret

flag:   .word   0
        .balign 8
gdt:    .quad   0
        .byte   0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0x8F, 0x00
gdtr:   .word   15
        .long   0
