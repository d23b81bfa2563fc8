; LIMPROBE.COM: whether the 4 GB limits of flat real mode survive what DOS
; and the BIOS do. It gives DS and ES the 4 GB limit as TORLEK.EXE does (a
; descriptor loaded while CR0.PE is set, then real mode again), then probes the
; limit (a read at offset 10000h through DS = 0; a general-protection fault,
; taken through vector 0Dh, says it is 64 KB) after each of:
;   128 KB of DOS file reads (of its own file, C:\LIMPROBE.COM, again and again)
;   one INT 15h AH=87h block move (protected mode and back)
; and prints "reads: kept|lost" and "block move: kept|lost".
; ERRORLEVEL: bit 0 the limit was lost by the reads, bit 1 by the block move;
; 4 when the limit could not be set at all, 8 when the file or the move failed.
        org 100h
        cpu 386

start:  call flat_on
        call probe
        jc .noflat
        mov dx, myname          ; 128 KB of reads, 4 KB at a time
        mov ax, 3D00h
        int 21h
        jc .ioerr
        mov bx, ax
        mov di, 32
.read:  mov ah, 3Fh
        mov cx, 4096
        mov dx, buffer
        int 21h
        jc .ioerr
        test ax, ax
        jnz .more
        mov ax, 4200h           ; at the end: from the start again
        xor cx, cx
        xor dx, dx
        int 21h
        jmp .read
.more:  dec di
        jnz .read
        mov ah, 3Eh
        int 21h
        mov dx, s_reads
        call report
        or [status], al

        ; the block move: 512 bytes of the buffer onto its second half
        xor eax, eax
        mov ax, cs
        shl eax, 4
        add eax, buffer
        mov [gdt87 + 10h + 2], ax
        mov [gdt87 + 18h + 2], ax
        shr eax, 16
        mov [gdt87 + 10h + 4], al
        mov [gdt87 + 18h + 4], al
        add word [gdt87 + 18h + 2], 512
        adc byte [gdt87 + 18h + 4], 0
        push ds
        pop es
        mov si, gdt87
        mov cx, 256
        mov ah, 87h
        int 15h
        jc .ioerr
        mov dx, s_move
        call report
        shl al, 1
        or [status], al
        jmp .end
.noflat:
        mov byte [status], 4
        jmp .end
.ioerr: or byte [status], 8
.end:   mov al, [status]
        mov ah, 4Ch
        int 21h

; Prints the text at DX and "kept" or "lost" by the probe; AL = 1 when lost.
report: push dx
        mov ah, 9
        int 21h
        call probe
        mov dx, s_kept
        mov al, 0
        jnc .p
        mov dx, s_lost
        mov al, 1
.p:     push ax
        mov ah, 9
        int 21h
        pop ax
        pop dx
        ret

; DS and ES with the 4 GB limit (the descriptor at 08h), then real mode again.
flat_on:
        pushf
        cli
        xor eax, eax
        mov ax, cs
        shl eax, 4
        add eax, gdt
        mov [gdtr + 2], eax
        lgdt [gdtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp .pm
.pm:    mov bx, 08h
        mov ds, bx
        mov es, bx
        and al, 0FEh
        mov cr0, eax
        jmp .rm
.rm:    mov ax, cs
        mov ds, ax
        mov es, ax
        popf
        ret

; Carry set when a read at 0000:00010000h faults (the limit is 64 KB).
probe:  push ds
        push es
        xor ax, ax
        mov es, ax
        cli
        mov eax, [es:34h]
        mov [saved0d], eax
        mov word [es:34h], fault
        mov [es:36h], cs
        mov byte [cs:faulted], 0
        push es
        pop ds
        mov eax, 10000h
        a32 mov ax, [eax]       ; 3 bytes: 67 8B 00
        mov eax, [cs:saved0d]
        mov [34h], eax
        sti
        pop es
        pop ds
        cmp byte [faulted], 1
        cmc
        ret

fault:  push bp                 ; step over the 3-byte read
        mov bp, sp
        add word [bp + 2], 3
        mov byte [cs:faulted], 1
        pop bp
        iret

myname:  db "C:\LIMPROBE.COM", 0
s_reads: db "reads: $"
s_move:  db "block move: $"
s_kept:  db "kept", 13, 10, "$"
s_lost:  db "lost", 13, 10, "$"
status:  db 0
faulted: db 0
saved0d: dd 0
        align 8
gdt:    dq 0
        db 0FFh, 0FFh, 0, 0, 0, 92h, 8Fh, 0     ; 4 GB data
gdtr:   dw 15
        dd 0
gdt87:  times 10h db 0                           ; the block move's table
        db 0FFh, 0FFh, 0, 0, 0, 93h, 0, 0        ; source
        db 0FFh, 0FFh, 0, 0, 0, 93h, 0, 0        ; target
        times 10h db 0
buffer:                                          ; 4 KB past the end
