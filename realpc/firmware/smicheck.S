# SMICHECK.COM: a DOS check of the board's flash service with the A20 gate
# closed. Closes the gate (INT 15h 2400h), enables the flash, reads the part's
# top kilobyte through the SMI data block, checks the status and the checksum,
# disables the flash, checks that the gate is still closed, and ends the
# machine through the exit command (F4h on port B2h) with BL =
#   0 all well, 1 the enable failed, 2 the read failed, 3 the checksum is
#   wrong, 4 the gate was opened, 5 the gate could not be closed first.
# Assembled by build.sh with the board's numbers:
#   REC  offset of the SMI data block in segment F000h
#   TOP  flash address of the part's top kilobyte
        .code16
        .text
        .globl _start
_start: mov $0x2400, %ax
        int $0x15
        call wraps
        mov $5, %bl
        jnz done
        mov $0xF000, %ax
        mov %ax, %es
        xor %eax, %eax                  # BufPhyAddr = CS * 16 + buf
        mov %cs, %ax
        shl $4, %eax
        add $buf, %eax
        mov %eax, %es:REC
        movl $TOP, %es:REC+4
        movl $0x400, %es:REC+8
        movb $0xEE, %es:REC+16
        mov $0x20, %al
        out %al, $0xB2
        mov $1, %bl
        cmpb $0, %es:REC+16
        jne done
        movb $0xEE, %es:REC+16
        mov $0x21, %al
        out %al, $0xB2
        mov $2, %bl
        cmpb $0, %es:REC+16
        jne done
        xor %edx, %edx                  # the complement of the dword sum
        mov $buf, %si
        mov $256, %cx
1:      add (%si), %edx
        add $4, %si
        loop 1b
        not %edx
        mov $3, %bl
        cmp %es:REC+12, %edx
        jne done
        mov $0x24, %al
        out %al, $0xB2
        call wraps
        mov $4, %bl
        jnz done
        mov $0, %bl
done:   mov $0xF4, %al
        out %al, $0xB2
        mov $0x4c00, %ax
        int $0x21

# ZF set when 0000:0500 and FFFF:0510 are one byte (the gate closed).
wraps:  push %ds
        push %es
        xor %ax, %ax
        mov %ax, %ds
        mov $0xFFFF, %ax
        mov %ax, %es
        mov 0x500, %al
        mov %es:0x510, %ah
        cmp %al, %ah
        jne 2f
        notb 0x500
        mov 0x500, %al
        mov %es:0x510, %ah
        notb 0x500
        cmp %al, %ah
2:      pop %es
        pop %ds
        ret

        .balign 4
buf:    .space 1024
