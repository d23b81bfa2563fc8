; SCREXIT.COM: the screen into the firmware's log, then the machine ends.
; Writes the 25 rows of the text screen (B800h), trailing blanks left out,
; each as a line "screen: ..." to the log port 402h, and then 0 to QEMU's
; isa-debug-exit port F4h (QEMU ends with status 1). With any word on its
; command line (SCREXIT K) the rows are "boot: ..." lines and the program
; returns to DOS: the screen as it is when AUTOEXEC.BAT begins.
        org 100h
        cpu 386

start:  cmp byte [80h], 0
        je .keep_name
        mov word [prefix_at], boot_prefix
.keep_name:
        push ds
        mov ax, 0B800h
        mov ds, ax
        xor bx, bx              ; the row's first cell
        mov dx, 402h
.row:   mov si, [cs:prefix_at]
.pre:   mov al, [cs:si]
        test al, al
        jz .cells
        out dx, al
        inc si
        jmp .pre
.cells: mov di, 160             ; the row's end, less the trailing blanks
.trim:  cmp di, 0
        je .put
        cmp byte [bx + di - 2], ' '
        jne .put
        sub di, 2
        jmp .trim
.put:   xor si, si
.ch:    cmp si, di
        jae .eol
        mov al, [bx + si]
        out dx, al
        add si, 2
        jmp .ch
.eol:   mov al, 10
        out dx, al
        add bx, 160
        cmp bx, 25 * 160
        jb .row
        pop ds
        cmp byte [80h], 0
        jne .back
        xor al, al
        out 0F4h, al
.back:
        mov ax, 4C00h           ; no exit device: back to DOS
        int 21h

prefix_at dw prefix
prefix  db 'screen: ', 0
boot_prefix db 'boot: ', 0
