# Renders one of the window's SVG pictures to PNG at four times its drawn
# size with rsvg-convert, for builds whose Qt has no SVG module. The step
# pictures' colour words (FILL, RING, GLYPH) are drawn in pure red, green
# and blue, so that the program can mix each state's colours back in.
#   cmake -DINPUT=a.svg -DOUTPUT=a.png -DRSVG_CONVERT=/usr/bin/rsvg-convert -P render_picture.cmake
file(READ "${INPUT}" svg)
string(REPLACE "FILL" "#ff0000" svg "${svg}")
string(REPLACE "RING" "#00ff00" svg "${svg}")
string(REPLACE "GLYPH" "#0000ff" svg "${svg}")
file(WRITE "${OUTPUT}.svg" "${svg}")
execute_process(COMMAND "${RSVG_CONVERT}" --zoom=4 --format=png --output "${OUTPUT}" "${OUTPUT}.svg"
                RESULT_VARIABLE failed)
file(REMOVE "${OUTPUT}.svg")
if(failed)
  message(FATAL_ERROR "rsvg-convert could not render ${INPUT}")
endif()
