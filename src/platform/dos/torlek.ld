/* TORLEK.EXE: MZ header, code segment, data segment. Linked as ELF and
 * copied out by load address (objcopy -O binary): the file is the header, the
 * code and the initialised data, in that order.
 *
 * The code segment starts at load offset 0 (CS = load segment), the data
 * segment at the next paragraph after the code; DOS sets SS to it and SP to the
 * top of the stack. No relocations are needed. bss and the stack follow the
 * initialised data in the same 64 KB segment but are not part of the file. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

/* 3 KB: the deepest run the simulated PC has seen uses about 1.4 KB (the
 * emulator's report, memory.stack_bytes; bench/memory/run.sh), which leaves
 * 1.6 KB to the BIOS's and resident programs' interrupt handlers that run on
 * it. */
STACK_SIZE = 0xC00;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                                   /* "MZ" */
    SHORT(__file_size % 512)                        /* bytes in the last page */
    SHORT((__file_size + 511) / 512)                /* pages in the file */
    SHORT(0)                                        /* relocations */
    SHORT(2)                                        /* header paragraphs */
    SHORT(__extra_paras)                            /* minimum allocation */
    SHORT(__extra_paras)                            /* maximum allocation: just what is needed */
    SHORT(__code_paras)                             /* SS, relative to the load segment */
    SHORT(__stack_top)                              /* SP */
    SHORT(0)                                        /* checksum */
    SHORT(_start)                                   /* IP */
    SHORT(0)                                        /* CS */
    SHORT(0x1C)                                     /* relocation table offset */
    SHORT(0)                                        /* overlay */
    LONG(0)                                         /* pad to 32 bytes */
  }

  .text 0 : AT(0x20)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_size = SIZEOF(.text);
  __code_paras = __code_size / 16;

  .data 0 : AT(0x20 + __code_size)
  {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  __data_size = SIZEOF(.data);
  __file_size = 0x20 + __code_size + __data_size;

  .bss __data_size (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
    . = . + STACK_SIZE;
    __stack_top = .;
  }
  __extra_paras = (__stack_top - __data_size) / 16;

  ASSERT(__code_size <= 0x10000, "code segment exceeds 64 KB")
  ASSERT(__stack_top <= 0xFFF0, "data segment exceeds 64 KB")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.ctors) *(.dtors) }
}
