; ROMID.COM: the running BIOS's ROM ID as a batch line, for the update medium.
;   ROMID > ROMID.BAT      then CALL ROMID.BAT sets %ROMID%
; Looks for "_TG_" in segment F000h (as TORLEK does) and writes
; "SET ROMID=" and the 8 characters after it, each one that is no letter or
; digit turned into "_" and letters into upper case, so that the ID makes a
; DOS file name. A BIOS without one gives "SET ROMID=NOROMID". Always ends
; with ERRORLEVEL 0.
        org 100h
        cpu 386

start:  push ds
        mov ax, 0F000h
        mov ds, ax
        xor si, si
.scan:  cmp dword [si], '_TG_'
        je .found
        inc si
        cmp si, 0FFF0h - 12
        jb .scan
        pop ds
        mov si, none
        jmp .copy
.found: add si, 4
        mov di, id
        mov cx, 8
        push es
        push cs
        pop es
.next:  lodsb
        cmp al, 'a'
        jb .upper
        cmp al, 'z'
        ja .bad
        sub al, 20h
.upper: cmp al, '0'
        jb .bad
        cmp al, '9'
        jbe .keep
        cmp al, 'A'
        jb .bad
        cmp al, 'Z'
        jbe .keep
.bad:   mov al, '_'
.keep:  stosb
        loop .next
        pop es
        pop ds
        mov si, id
.copy:  mov di, line + 10
.c2:    lodsb
        stosb
        cmp al, 13
        jne .c2
        mov al, 10
        stosb
        mov cx, di
        sub cx, line
        mov dx, line
        mov bx, 1
        mov ah, 40h
        int 21h
        mov ax, 4C00h
        int 21h

none    db 'NOROMID', 13
id      db '________', 13
line    db 'SET ROMID='
        times 16 db 0
