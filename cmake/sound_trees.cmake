# sound_tree_layouts(OUT_LIST dir source): compiles source.dts, when the
# tree is configured, as each version that the format has (2, 3, 16, 17),
# and lays each out again in four other block orders with gaps. The files
# go to dir as NAME-vVERSION.dtb and NAME-vVERSION-ORDER.dtb (ORDER: the
# blocks, m the map, t the structure, s the strings) and are appended to
# the list variable OUT_LIST.
find_program(DTC dtc REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(RELAYOUT_TREE ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/startup/relayout_tree.py)
set(SOUND_TREE_ORDERS mts:4 tsm:0 smt:1 mst:3)

function(sound_tree_layouts out_list dir source)
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(source_dir ${source} DIRECTORY)
  file(GLOB includes ${source_dir}/*.dtsi)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source} ${includes}
               ${CMAKE_SOURCE_DIR}/tests/startup/relayout_tree.py)
  file(MAKE_DIRECTORY ${dir})
  set(files)
  foreach(version 2 3 16 17)
    set(dtb ${dir}/${name}-v${version}.dtb)
    execute_process(COMMAND ${DTC} -q -V ${version} -I dts -O dtb -o ${dtb} ${source}
                    COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND files ${dtb})
    foreach(entry ${SOUND_TREE_ORDERS})
      string(REPLACE ":" ";" entry ${entry})
      list(GET entry 0 order)
      list(GET entry 1 gap)
      set(laid ${dir}/${name}-v${version}-${order}.dtb)
      execute_process(COMMAND ${RELAYOUT_TREE} ${dtb} ${laid} --order ${order} --gap ${gap}
                      COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND files ${laid})
    endforeach()
  endforeach()
  set(${out_list} ${${out_list}} ${files} PARENT_SCOPE)
endfunction()

# board_sound_trees(): the test board (tests/startup/trees) in every layout,
# in SOUND_TREES_DIR, once per build tree: the startup and the stub suites
# read them (tests/startup/sound_trees.h), and a 32-bit tree builds only the
# stub's.
set(SOUND_TREES_DIR ${CMAKE_BINARY_DIR}/sound-trees)
function(board_sound_trees)
  get_property(made GLOBAL PROPERTY BOARD_SOUND_TREES_MADE)
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY BOARD_SOUND_TREES_MADE TRUE)
  foreach(board board board_reserved)
    sound_tree_layouts(trees ${SOUND_TREES_DIR} ${CMAKE_SOURCE_DIR}/tests/startup/trees/${board}.dts)
  endforeach()
endfunction()
