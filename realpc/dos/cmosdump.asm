; CMOSDUMP.COM: writes the 128 bytes of CMOS RAM (index 0..7Fh through ports
; 70h/71h) into a file.
;   CMOSDUMP FILE
; ERRORLEVEL 0 when the file was written, 1 when not.
        org 100h
        cpu 386

start:  mov si, 81h             ; the file name: the first word of the tail
.skip:  lodsb
        cmp al, ' '
        je .skip
        cmp al, 9
        je .skip
        cmp al, 13
        je fail
        lea dx, [si - 1]
.name:  lodsb
        cmp al, ' '
        je .end
        cmp al, 9
        je .end
        cmp al, 13
        jne .name
.end:   mov byte [si - 1], 0

        mov di, bytes           ; read the CMOS
        xor cx, cx
.read:  mov al, cl
        cli
        out 70h, al
        in al, 71h
        sti
        stosb
        inc cl
        cmp cl, 80h
        jb .read

        mov ah, 3Ch             ; create the file
        xor cx, cx
        int 21h
        jc fail
        mov bx, ax
        mov ah, 40h
        mov cx, 80h
        mov dx, bytes
        int 21h
        jc fail
        cmp ax, 80h
        jne fail
        mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h

fail:   mov ax, 4C01h
        int 21h

bytes:  ; 128 bytes past the end of the program
