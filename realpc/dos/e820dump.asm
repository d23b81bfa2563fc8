; E820DUMP.COM: prints the BIOS memory map (INT 15h E820h), one range a line:
;   BBBBBBBB LLLLLLLL T      base, length (hex, low 32 bits), type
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
.done:  mov ax, 4C00h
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

putc:   push eax
        push cx
        mov dl, al
        mov ah, 2
        int 21h
        pop cx
        pop eax
        ret

entry:  times 20 db 0
