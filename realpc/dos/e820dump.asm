; E820DUMP.COM: prints the BIOS memory map (INT 15h E820h), one range a line:
;   BBBBBBBB LLLLLLLL T      base, length (hex, low 32 bits), type
; then the memory sizes of E801h and 88h (the 32-bit register values, hex):
;   E801 AX BX CX DX
;   88 AX
; ERRORLEVEL 0, or 1 when the BIOS refuses E820h at once.
        org 100h
        cpu 386

start:  xor ebx, ebx
        xor bp, bp              ; ranges printed
.next:  mov eax, 0E820h
        mov edx, 534D4150h      ; "SMAP"
        mov ecx, 20
        mov di, entry
        int 15h
        jc .done
        cmp eax, 534D4150h
        jne .done
        push ebx
        mov eax, [entry]
        call hex32
        mov eax, [entry + 8]
        call hex32
        mov al, [entry + 16]
        add al, '0'
        call putc
        mov al, 13
        call putc
        mov al, 10
        call putc
        pop ebx
        inc bp
        test ebx, ebx
        jnz .next
.done:  mov si, s_e801
        call puts
        mov ax, 0E801h
        xor bx, bx
        xor cx, cx
        xor dx, dx
        int 15h
        push dx
        push cx
        push bx
        movzx eax, ax
        call hex32
        pop ax
        movzx eax, ax
        call hex32
        pop ax
        movzx eax, ax
        call hex32
        pop ax
        movzx eax, ax
        call hex32
        call crlf
        mov si, s_88
        call puts
        mov ah, 88h
        int 15h
        movzx eax, ax
        call hex32
        call crlf
        mov ax, 4C00h
        test bp, bp
        jnz .end
        mov al, 1
.end:   int 21h

; EAX as 8 hex digits and a blank.
hex32:  mov cx, 8
.dig:   rol eax, 4
        push eax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 7
.put:   call putc
        pop eax
        loop .dig
        mov al, ' '
        jmp putc

crlf:   mov al, 13
        call putc
        mov al, 10
        jmp putc

puts:   lodsb
        test al, al
        jz .end
        call putc
        jmp puts
.end:   ret

putc:   push eax
        push cx
        mov dl, al
        mov ah, 2
        int 21h
        pop cx
        pop eax
        ret

s_e801: db "E801 ", 0
s_88:   db "88 ", 0
entry:  times 20 db 0
