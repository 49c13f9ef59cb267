# The audio files that ship with the exchange, made here at build time into
# the folder "audio" beside the program (the first start copies them into
# the data root, src/media/shipped_audio.h):
# - audio/audio_<language>/<name>.wav: each sentence of the prompt table
#   (src/media/prompts/prompts.tsv) spoken by espeak-ng (speak.sh), and the
#   tones of the language folder (ringback, busy) made by sox (sounds.sh);
# - audio/audio_moh/<name>.wav: the language-neutral sounds and the music on
#   hold, made by sox (sounds.sh).
# Every file is an output of its own: the build makes the files in parallel,
# once per build tree, and makes a file again only when its sentence or its
# script changed (the sentences are kept as one small file each under
# audio_text/, rewritten by a configure run only when they changed).
set(PBX_PROMPT_DIR "${CMAKE_SOURCE_DIR}/src/media/prompts")
set(PBX_PROMPT_TABLE "${PBX_PROMPT_DIR}/prompts.tsv")
set(PBX_AUDIO_DIR "${CMAKE_BINARY_DIR}/audio")

find_program(PBX_ESPEAK espeak-ng)
find_program(PBX_SOX sox)
if(NOT PBX_ESPEAK OR NOT PBX_SOX)
  message(WARNING "espeak-ng or sox is missing (scripts/install-deps.sh installs both): "
                  "the exchange is built without its prompts, tones and music")
  return()
endif()

# The espeak-ng voice of each language of the table; a language without an
# entry is spoken with the voice of its own code.
set(PBX_PROMPT_VOICE_en "en-us")

# The sounds that sox makes, by folder.
set(PBX_LANGUAGE_SOUNDS ringback busy mb_record_menu4b)
set(PBX_MOH_SOUNDS mb_beep noise dingdong dongding page_begin page_end bi_gong1 bi_gong2 bi_ced bi_charge1
    bi_charge3 moh)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PBX_PROMPT_TABLE}")
file(STRINGS "${PBX_PROMPT_TABLE}" pbx_prompt_lines ENCODING UTF-8)

set(pbx_audio_outputs "")
set(pbx_prompt_languages "")
foreach(line IN LISTS pbx_prompt_lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(POP_FRONT fields name)
  if(name STREQUAL "name")
    set(pbx_prompt_languages ${fields})
    continue()
  endif()
  if(NOT pbx_prompt_languages)
    message(FATAL_ERROR "${PBX_PROMPT_TABLE}: the line \"name\" with the languages must come first")
  endif()
  if(NOT name MATCHES "^[a-z0-9_]+$")
    message(FATAL_ERROR "${PBX_PROMPT_TABLE}: \"${name}\" is no prompt name")
  endif()
  set(index 0)
  foreach(language IN LISTS pbx_prompt_languages)
    list(LENGTH fields count)
    if(index LESS count)
      list(GET fields ${index} sentence)
    else()
      set(sentence "")
    endif()
    math(EXPR index "${index} + 1")
    if(sentence STREQUAL "")
      continue()
    endif()
    set(voice "${PBX_PROMPT_VOICE_${language}}")
    if(NOT voice)
      set(voice "${language}")
    endif()
    set(text "${CMAKE_BINARY_DIR}/audio_text/${language}/${name}.txt")
    file(CONFIGURE OUTPUT "${text}" CONTENT "${sentence}\n" @ONLY)
    set(wav "${PBX_AUDIO_DIR}/audio_${language}/${name}.wav")
    add_custom_command(OUTPUT "${wav}"
      COMMAND sh "${PBX_PROMPT_DIR}/speak.sh" "${voice}" "${text}" "${wav}"
      DEPENDS "${text}" "${PBX_PROMPT_DIR}/speak.sh"
      VERBATIM)
    list(APPEND pbx_audio_outputs "${wav}")
  endforeach()
endforeach()

foreach(language IN LISTS pbx_prompt_languages)
  file(MAKE_DIRECTORY "${PBX_AUDIO_DIR}/audio_${language}")
  foreach(sound IN LISTS PBX_LANGUAGE_SOUNDS)
    set(wav "${PBX_AUDIO_DIR}/audio_${language}/${sound}.wav")
    add_custom_command(OUTPUT "${wav}"
      COMMAND sh "${PBX_PROMPT_DIR}/sounds.sh" "${sound}" "${wav}"
      DEPENDS "${PBX_PROMPT_DIR}/sounds.sh"
      VERBATIM)
    list(APPEND pbx_audio_outputs "${wav}")
  endforeach()
endforeach()
file(MAKE_DIRECTORY "${PBX_AUDIO_DIR}/audio_moh")
foreach(sound IN LISTS PBX_MOH_SOUNDS)
  set(wav "${PBX_AUDIO_DIR}/audio_moh/${sound}.wav")
  add_custom_command(OUTPUT "${wav}"
    COMMAND sh "${PBX_PROMPT_DIR}/sounds.sh" "${sound}" "${wav}"
    DEPENDS "${PBX_PROMPT_DIR}/sounds.sh"
    VERBATIM)
  list(APPEND pbx_audio_outputs "${wav}")
endforeach()

add_custom_target(audio_files ALL DEPENDS ${pbx_audio_outputs})
add_dependencies(telmond audio_files)
