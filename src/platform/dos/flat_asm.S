/* Flat real mode: DS and ES with a 4 GB limit while the processor is back in
 * real mode, and the accesses that need it. */
        .code16
        .text

        .balign 8
gdt_table:                              /* null, 4 GB data, 64 KB data */
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0x8F, 0x00
        .byte   0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0x00, 0x00
gdt_image:                              /* limit, then the table's linear address */
        .word   0x0018
        .long   0

/* void MachLoadFlatSegments(uint8_t flat) */
        .globl  MachLoadFlatSegments
MachLoadFlatSegments:
        movb    4(%esp), %cl
        pushl   %ebx
        movw    $0x10, %bx
        testb   %cl, %cl
        jz      1f
        movw    $0x08, %bx
1:      callw   load_limits
        popl    %ebx
        retl

/* Loads DS and ES through the descriptor BX of the table above and goes back
 * to real mode; the registers keep their real-mode values, the limits stay.
 * Only 16-bit stack operations: it also runs in the fault handler below, on
 * whatever stack the faulting code had. Changes EAX. */
load_limits:
        pushw   %ds
        pushw   %es
        pushfw
        cli
        movb    $0x8D, %al              /* mask the NMI, select CMOS register 0Dh */
        outb    %al, $0x70
        xorl    %eax, %eax
        movw    %cs, %ax
        shll    $4, %eax
        addl    $gdt_table, %eax
        movl    %eax, %cs:gdt_image+2
        lgdtl   %cs:gdt_image
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        jmp     2f
2:      movw    %bx, %ds
        movw    %bx, %es
        andb    $0xFE, %al
        movl    %eax, %cr0
        jmp     3f
3:      popfw
        popw    %es
        popw    %ds
        retw

/* Vector 0Dh while the program is in flat real mode. A BIOS service that
 * passes through protected mode (INT 15h 87h, for one) leaves DS and ES with
 * 64 KB limits, and the next access past FFFFh raises a general-protection
 * fault, delivered in real mode through vector 0Dh: the 4 GB limits are set
 * again and the access is retried. Vector 0Dh is also IRQ 5's: an IRQ 5 is
 * known by its bit in the master PIC's in-service register and goes on to the
 * vector that was there before. */
flat_gp:
        pushw   %ax
        movb    $0x0B, %al              /* OCW3: read the in-service register */
        outb    %al, $0x20
        inb     $0x20, %al
        movb    %al, %ah
        movb    $0x0A, %al              /* and the request register again, as the BIOS leaves it */
        outb    %al, $0x20
        testb   $0x20, %ah
        jnz     1f
        pushl   %eax
        pushw   %bx
        movw    $0x08, %bx
        callw   load_limits
        popw    %bx
        popl    %eax
        addl    $1, %cs:gp_recoveries
        popw    %ax
        iret
1:      popw    %ax
        ljmpw   *%cs:gp_chain

        .balign 4
gp_chain:                               /* the vector before: IRQ 5's handler */
        .long   0
gp_recoveries:
        .long   0
gp_held:
        .byte   0

/* void MachHoldGpFault(uint8_t hold): vector 0Dh to the handler above (1),
 * or back to what it was (0); each only once. */
        .globl  MachHoldGpFault
MachHoldGpFault:
        movb    4(%esp), %cl
        pushw   %ds
        pushfw
        cli
        xorw    %ax, %ax
        movw    %ax, %ds
        cmpb    %cl, %cs:gp_held
        je      9f
        movb    %cl, %cs:gp_held
        testb   %cl, %cl
        jz      1f
        movl    0x34, %eax
        movl    %eax, %cs:gp_chain
        movw    $flat_gp, 0x34
        movw    %cs, 0x36
        jmp     9f
1:      movl    %cs:gp_chain, %eax
        movl    %eax, 0x34
9:      popfw
        popw    %ds
        retl

/* uint32_t MachGpRecoveries(void) */
        .globl  MachGpRecoveries
MachGpRecoveries:
        movl    %cs:gp_recoveries, %eax
        retl

/* void MachStoreDescriptorRegs(uint8_t* gdtr, uint8_t* idtr) */
        .globl  MachStoreDescriptorRegs
MachStoreDescriptorRegs:
        movl    4(%esp), %eax
        sgdtl   (%eax)
        movl    8(%esp), %eax
        sidtl   (%eax)
        retl

/* void MachLoadDescriptorRegs(const uint8_t* gdtr, const uint8_t* idtr) */
        .globl  MachLoadDescriptorRegs
MachLoadDescriptorRegs:
        movl    8(%esp), %eax
        lidtl   (%eax)
        movl    4(%esp), %eax
        lgdtl   (%eax)
        retl

/* uint16_t MachDetectFlatMode(void) */
        .globl  MachDetectFlatMode
MachDetectFlatMode:
        pushl   %ebx
        pushw   %ds
        pushfw
        movw    $1, %cs:probe_flag
        xorw    %ax, %ax
        movw    %ax, %ds
        cli
        movl    0x34, %ebx              /* keep the INT 0Dh vector */
        movw    $probe_fault, 0x34
        movw    %cs, 0x36
        movl    $0x10000, %eax
        addr32 movw (%eax), %ax         /* 3 bytes: 67 8B 00 */
        movl    %ebx, 0x34
        popfw
        popw    %ds
        popl    %ebx
        movzwl  %cs:probe_flag, %eax
        retl

/* The general-protection fault of the probe, delivered through vector 0Dh in
 * real mode: step over the 3-byte read and clear the flag. */
probe_fault:
        pushw   %bp
        movw    %sp, %bp
        addw    $3, 2(%bp)
        movw    $0, %cs:probe_flag
        popw    %bp
        iret

probe_flag:
        .word   0

/* uint32_t MachPhysRead(uint32_t addr, uint8_t width) */
        .globl  MachPhysRead
MachPhysRead:
        movl    4(%esp), %edx
        movb    8(%esp), %cl
        pushw   %ds
        xorw    %ax, %ax
        movw    %ax, %ds
        xorl    %eax, %eax
        cmpb    $1, %cl
        jne     1f
        addr32 movb (%edx), %al
        jmp     9f
1:      cmpb    $2, %cl
        jne     2f
        addr32 movw (%edx), %ax
        jmp     9f
2:      cmpb    $4, %cl
        jne     9f
        addr32 movl (%edx), %eax
9:      popw    %ds
        retl

/* void MachPhysWrite(uint32_t addr, uint32_t value, uint8_t width) */
        .globl  MachPhysWrite
MachPhysWrite:
        movl    4(%esp), %edx
        movl    8(%esp), %eax
        movb    12(%esp), %cl
        pushw   %ds
        pushw   %ax
        xorw    %ax, %ax
        movw    %ax, %ds
        popw    %ax
        cmpb    $1, %cl
        jne     1f
        addr32 movb %al, (%edx)
        jmp     9f
1:      cmpb    $2, %cl
        jne     2f
        addr32 movw %ax, (%edx)
        jmp     9f
2:      cmpb    $4, %cl
        jne     9f
        addr32 movl %eax, (%edx)
9:      popw    %ds
        retl

/* void MachFlatCopy(uint32_t dst, uint32_t src, uint32_t n) */
        .globl  MachFlatCopy
MachFlatCopy:
        pushl   %esi
        pushl   %edi
        movl    12(%esp), %edi
        movl    16(%esp), %esi
        movl    20(%esp), %ecx
        pushw   %es
        xorw    %ax, %ax
        movw    %ax, %es
        cld
        /* Whole dwords, then the bytes left over; but a target that starts
         * less than 4 bytes above its source is copied a byte at a time, so
         * that the pattern repeats as with REP MOVSB alone (the low 16 bits
         * of the distance decide: a few more copies go the byte way). */
        movw    %di, %ax
        subw    %si, %ax
        cmpw    $4, %ax
        jb      1f
        movb    %cl, %al
        shrl    $2, %ecx
        addr32 rep movsl %es:(%esi), %es:(%edi)
        movb    %al, %cl
        andb    $3, %cl
1:      addr32 rep movsb %es:(%esi), %es:(%edi)
        popw    %es
        popl    %edi
        popl    %esi
        retl
