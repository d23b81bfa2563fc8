; QEXIT.COM: ends the virtual machine with a status.
;   QEXIT n      n = 0..255, decimal
; Writes n to QEMU's isa-debug-exit device at port F4h; QEMU then exits with
; the code (n << 1) | 1. On a machine without the device the program goes on:
; it says so and ends with ERRORLEVEL n, so a batch file never hangs on it.
        org 100h
        cpu 386

start:  mov si, 81h             ; the command tail
        xor bx, bx              ; the number so far
        xor cx, cx              ; digits seen
.skip:  lodsb
        cmp al, ' '
        je .skip
        cmp al, 9
        je .skip
.digit: cmp al, '0'
        jb .end
        cmp al, '9'
        ja .end
        sub al, '0'
        movzx ax, al
        imul bx, bx, 10
        add bx, ax
        cmp bx, 255
        ja usage
        inc cx
        lodsb
        jmp .digit
.end:   cmp al, 13              ; only blanks may follow the digits
        je .done
        cmp al, ' '
        je .done
        jmp usage
.done:  jcxz usage
        mov al, bl
        out 0F4h, al
        ; still here: no exit device on this machine
        mov dx, nodev
        mov ah, 9
        int 21h
        mov al, bl
        mov ah, 4Ch
        int 21h

usage:  mov dx, help
        mov ah, 9
        int 21h
        mov ax, 4CFFh
        int 21h

help    db 'QEXIT n: ends the virtual machine with status n (0..255)', 13, 10, '$'
nodev   db 'QEXIT: no exit device at port F4h', 13, 10, '$'
