/* Start-up of TORLEK.EXE: a small-model real-mode DOS program.
 *
 * DOS enters with CS:IP and SS:SP from the MZ header, DS = ES = PSP. The data
 * segment (initialised data, constants, bss, stack) follows the code segment in
 * the load image; the header puts SS at it, so DS and ES are taken from SS. */
        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cli
        movw    %ds, %bx                /* PSP segment */
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    $__stack_top, %esp      /* the whole of ESP: high word 0 */
        sti
        cld
        /* clear bss (it lies beyond the load image) */
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %bx, __psp_segment
        /* static constructors */
        movw    $__init_array_start, %si
1:      cmpw    $__init_array_end, %si
        jae     2f
        pushw   %si
        calll   *(%si)
        popw    %si
        addw    $4, %si
        jmp     1b
2:      calll   RtStart                 /* splits the command tail, calls main, exits */
3:      hlt
        jmp     3b

        .section .bss
        .globl  __psp_segment
        .balign 2
__psp_segment:
        .space  2
