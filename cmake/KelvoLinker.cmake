# Links with gold where the tool chain has it (KELVO_GOLD_LINKER, on by default). The programs and
# the tests link some hundreds of MB of objects with their debug information each, which GNU ld
# takes about twice as long over (the shell tests: 9.8 s against 4.9 s); the libraries named and
# their order are the same.
option(KELVO_GOLD_LINKER "Link with gold when the compiler can" ON)
if(KELVO_GOLD_LINKER)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=gold KELVO_HAS_GOLD_LINKER)
    if(KELVO_HAS_GOLD_LINKER)
        add_link_options(-fuse-ld=gold)
    endif()
endif()
