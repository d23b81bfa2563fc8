; TICK87.COM: a resident program that moves 512 bytes of its own through the
; BIOS (INT 15h AH=87h: protected mode and back) on every timer tick, as a RAM
; disk or cache driver does when no XMS driver is loaded. Each tick leaves DS
; and ES with 64 KB limits.
        org 100h
        cpu 386

start:  jmp install

old08:  dd 0
gdt87:  times 10h db 0
        db 0FFh, 0FFh, 0, 0, 0, 93h, 0, 0        ; source
        db 0FFh, 0FFh, 0, 0, 0, 93h, 0, 0        ; target
        times 10h db 0
buffer: times 1024 db 0

tick:   pushf
        call far [cs:old08]     ; the BIOS's tick and its end of interrupt first
        pusha
        push ds
        push es
        push cs
        pop es
        mov si, gdt87
        mov cx, 256
        mov ah, 87h
        int 15h
        pop es
        pop ds
        popa
        iret

resident_end:

install:
        xor eax, eax
        mov ax, cs
        shl eax, 4
        add eax, buffer
        mov [gdt87 + 10h + 2], ax
        shr eax, 16
        mov [gdt87 + 10h + 4], al
        mov eax, [gdt87 + 10h + 2]
        add eax, 512
        mov [gdt87 + 18h + 2], ax
        shr eax, 16
        mov [gdt87 + 18h + 4], al
        mov ax, 3508h
        int 21h
        mov [old08], bx
        mov [old08 + 2], es
        mov dx, tick
        mov ax, 2508h
        int 21h
        mov ah, 9
        mov dx, s_done
        int 21h
        mov dx, (resident_end - start + 100h + 15) / 16
        mov ax, 3100h
        int 21h

s_done: db "TICK87 resident", 13, 10, "$"
