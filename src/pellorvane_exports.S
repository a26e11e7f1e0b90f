/* The DLL's export table as GNU ld writes it from pellorvane.def, for the
 * build with lld (src/CMakeLists.txt): ordinals 1 and 2 in a table of two
 * slots from ordinal base 1, no time stamp (@IMGREL: an address
 * relative to the image, as clang's assembler writes one).  The names in their table are
 * in byte order, as the loader's binary search needs; the PE check holds
 * the result against the .def. */
        .section .edata, "dr"
        .p2align 2
        .long 0                                 /* Characteristics */
        .long 0                                 /* TimeDateStamp */
        .short 0, 0                             /* MajorVersion, MinorVersion */
        .long dll_name@IMGREL
        .long 1                                 /* Base: the first ordinal */
        .long 2                                 /* NumberOfFunctions */
        .long 2                                 /* NumberOfNames */
        .long functions@IMGREL, names@IMGREL, name_ordinals@IMGREL
functions:
        .long _QXGetSupportedMediaEncoderFormat@IMGREL /* ordinal 1 */
        .long _QXGetSupportedPlaybackFormat@IMGREL /* ordinal 2 */
names:
        .long encoder_name@IMGREL, playback_name@IMGREL
name_ordinals:
        .short 0, 1                             /* ordinal - Base */
dll_name:
        .asciz "Pellorvane.dll"
encoder_name:
        .asciz "QXGetSupportedMediaEncoderFormat"
playback_name:
        .asciz "QXGetSupportedPlaybackFormat"
