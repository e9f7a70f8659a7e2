/* Two loadable segments at one load address with different bytes. */
_estack = 0x20002000;
SECTIONS
{
    .text 0x08000000 : { KEEP(*(.isr_vector)) *(.text*) }
    _sidata = 0x08000000;
    .data 0x20000000 : AT(0x08000000) { _sdata = .; *(.data*) _edata = .; }
}
