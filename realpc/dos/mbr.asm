; MBR.BIN: the boot code of the bed's hard disk (bytes 0-445 of sector 0; the
; partition table follows). Moves itself to 0:0600h, loads the first sector
; of the active partition to 0:7C00h through the BIOS's extended read (INT 13h
; AH=42h) and jumps there with DL = the boot drive and DS:SI at the entry.
        org 600h
        cpu 386
        bits 16

start:  cli
        xor ax, ax
        mov ss, ax
        mov sp, 7C00h
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, 7C00h
        mov di, 600h
        mov cx, 256
        rep movsw
        jmp 0:moved

moved:  mov [drive], dl
        mov si, 600h + 446
        mov cx, 4
.find:  cmp byte [si], 80h
        je .found
        add si, 16
        loop .find
        jmp fail
.found: mov eax, [si + 8]
        mov [dap_lba], eax
        push si
        mov si, dap
        mov ah, 42h
        mov dl, [drive]
        int 13h
        pop si
        jc fail
        cmp word [7DFEh], 0AA55h
        jne fail
        mov dl, [drive]
        jmp 0:7C00h

fail:   int 18h
        jmp fail

dap:    db 16, 0
        dw 1
        dw 7C00h, 0
dap_lba: dd 0, 0
drive:  db 80h

        times 446 - ($ - $$) db 0
