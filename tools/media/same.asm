; SAME.COM: whether two files hold the same bytes in the ranges given.
;   SAME FILE1 FILE2 OFFSET LENGTH [OFFSET LENGTH ...]   (hexadecimal)
; ERRORLEVEL 0: every range is equal in both files; 1: a range differs or is
; shorter in one of them; 2: a file cannot be opened or read, or a bad
; command line. The update medium uses it to tell whether the board held the
; new BIOS's blocks already.
        org 100h
        cpu 386

start:  mov si, 81h
        call word_
        jc bad
        mov [name1], di
        call word_
        jc bad
        mov [name2], di
        mov dx, [name1]
        call open
        mov [h1], ax
        mov dx, [name2]
        call open
        mov [h2], ax
.range: call word_
        jc .done                ; no more words: all equal
        call hex
        jc bad
        mov [off], eax
        call word_
        jc bad
        call hex
        jc bad
        mov [len], eax
        mov bx, [h1]
        call seek
        mov bx, [h2]
        call seek
.chunk: mov eax, [len]
        test eax, eax
        jz .range
        mov ecx, 512
        cmp eax, ecx
        jae .full
        mov ecx, eax
.full:  sub [len], ecx
        mov bx, [h1]
        mov dx, buf1
        call read
        mov bx, [h2]
        mov dx, buf2
        call read
        push si
        mov si, buf1
        mov di, buf2
        repe cmpsb
        pop si
        jne differ
        jmp .chunk
.done:  mov ax, 4C00h
        int 21h

differ: mov ax, 4C01h
        int 21h
bad:    mov dx, help
        mov ah, 9
        int 21h
fail:   mov ax, 4C02h
        int 21h

; The next word of the command tail at SI: DI its start, NUL-ended in place;
; carry set when there is none.
word_:  lodsb
        cmp al, ' '
        je word_
        cmp al, 9
        je word_
        cmp al, 13
        je .none
        test al, al
        jz .none
        lea di, [si - 1]
.in:    lodsb
        cmp al, ' '
        je .end
        cmp al, 9
        je .end
        cmp al, 13
        jne .in
        mov byte [si - 1], 0    ; the CR: the next call finds the NUL
        dec si
        clc
        ret
.end:   mov byte [si - 1], 0
        clc
        ret
.none:  dec si
        stc
        ret

; The hexadecimal number at DI into EAX; carry set for another character.
hex:    push si
        mov si, di
        xor edx, edx
        xor cx, cx
.h:     lodsb
        test al, al
        jz .e
        or al, 20h
        sub al, '0'
        cmp al, 9
        jbe .d
        sub al, 'a' - '0' - 10
        cmp al, 10
        jb .x
        cmp al, 15
        ja .x
.d:     shl edx, 4
        movzx eax, al
        or edx, eax
        inc cx
        jmp .h
.e:     mov eax, edx
        pop si
        cmp cx, 1
        jb .x2
        clc
        ret
.x:     pop si
.x2:    stc
        ret

open:   mov ax, 3D00h
        int 21h
        jc fail
        ret

seek:   mov dx, [off]
        mov cx, [off + 2]
        mov ax, 4200h
        int 21h
        jc fail
        ret

; Reads CX bytes into DX from BX; a short read is a difference.
read:   push cx
        mov ah, 3Fh
        int 21h
        pop cx
        jc fail
        cmp ax, cx
        jne differ
        ret

help    db 'SAME FILE1 FILE2 OFFSET LENGTH ...: ERRORLEVEL 0 when the ranges are equal', 13, 10, '$'
name1   dw 0
name2   dw 0
h1      dw 0
h2      dw 0
off     dd 0
len     dd 0
buf1    times 512 db 0
buf2    times 512 db 0
