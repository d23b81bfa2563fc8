/* Software interrupts and far calls with a register block (struct MachRegs).
 *
 *   offset  0 eax, 4 ebx, 8 ecx, 12 edx, 16 esi, 20 edi, 24 ebp,
 *          28 ds, 30 es, 32 flags
 *
 * Called from compiled code with 32-bit pushes (cdecl): 4(%esp) the vector or
 * the entry, 8(%esp) the block. All registers are saved around the call: the
 * BIOS, DOS and resident code are not trusted with the high halves. */
        .code16
        .text

/* Loads the block at SS:EBX into the registers and transfers control through
 * the instruction at `patch` ... `after`. Stack on entry: block pointer pushed. */
.macro LOAD_BLOCK
        movl    0(%ebx), %eax
        movl    8(%ebx), %ecx
        movl    12(%ebx), %edx
        movl    16(%ebx), %esi
        movl    20(%ebx), %edi
        movl    24(%ebx), %ebp
        movw    30(%ebx), %es
        pushw   28(%ebx)                /* the callee's DS, loaded last */
        testb   $1, 32(%ebx)            /* clears the carry flag */
        jz      1f
        pushl   4(%ebx)
        popl    %ebx
        popw    %ds
        stc
        jmp     2f
1:      pushl   4(%ebx)
        popl    %ebx
        popw    %ds                     /* pop and mov leave the flags alone */
2:
.endm

/* Stores the registers back into the block whose pointer lies on the stack. */
.macro STORE_BLOCK
        pushfw                          /* +0 flags  */
        pushl   %ebx                    /* +2 ebx    */
        pushw   %ds                     /* +6 ds     */
        pushl   %ebp                    /* +8 ebp    */
        movw    %ss, %bp
        movw    %bp, %ds
        movzwl  %sp, %ebp
        movl    12(%ebp), %ebx          /* the block pointer */
        movl    %eax, 0(%ebx)
        movl    %ecx, 8(%ebx)
        movl    %edx, 12(%ebx)
        movl    %esi, 16(%ebx)
        movl    %edi, 20(%ebx)
        movw    %es, 30(%ebx)
        popl    %eax
        movl    %eax, 24(%ebx)
        popw    %ax
        movw    %ax, 28(%ebx)
        popl    %eax
        movl    %eax, 4(%ebx)
        popw    %ax
        movw    %ax, 32(%ebx)
        addl    $4, %esp                /* the block pointer */
.endm

        .globl  MachInt
MachInt:
        pushl   %ebp
        movl    %esp, %ebp
        pushal
        pushw   %ds
        pushw   %es
        movb    8(%ebp), %al
        movb    %al, %cs:int_vector
        jmp     3f                      /* flush the prefetch queue */
3:      movl    12(%ebp), %ebx
        pushl   %ebx
        LOAD_BLOCK
        .byte   0xCD                    /* INT imm8 */
int_vector:
        .byte   0x00
        STORE_BLOCK
        popw    %es
        popw    %ds
        popal
        popl    %ebp
        retl

        .globl  MachFarCall
MachFarCall:
        pushl   %ebp
        movl    %esp, %ebp
        pushal
        pushw   %ds
        pushw   %es
        movl    8(%ebp), %eax           /* offset in the low word, as LCALL wants it */
        movl    %eax, %cs:far_target
        movl    12(%ebp), %ebx
        pushl   %ebx
        LOAD_BLOCK
        lcallw  *%cs:far_target
        STORE_BLOCK
        popw    %es
        popw    %ds
        popal
        popl    %ebp
        retl

        .balign 4
far_target:
        .long   0
