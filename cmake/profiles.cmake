# The two codec profiles, read from their records in codec/profile.hpp, so
# that the manual pages state the format's numbers from the one place that
# fixes them.  Sets MARVEK_<2K|4K>_<FIELD> for every field of the record,
# e.g. MARVEK_2K_RING_SIZE 2048 and MARVEK_4K_FILL_BYTE 0x20.
file(READ ${PROJECT_SOURCE_DIR}/codec/profile.hpp marvek_profile_source)
foreach(profile IN ITEMS 2k 4k)
  string(TOUPPER ${profile} upper)
  if(NOT marvek_profile_source MATCHES "CodecProfile profile_${profile}{([^}]*)}")
    message(FATAL_ERROR "codec/profile.hpp: no record profile_${profile}")
  endif()
  set(record "${CMAKE_MATCH_1}")
  foreach(field IN ITEMS ring_size max_match min_match fill_byte offset_high_bits length_bits start_position)
    if(NOT record MATCHES "\\.${field} = ([0-9A-Fa-fx]+)")
      message(FATAL_ERROR "codec/profile.hpp: profile_${profile} has no ${field}")
    endif()
    string(TOUPPER ${field} name)
    set(MARVEK_${upper}_${name} ${CMAKE_MATCH_1})
  endforeach()
endforeach()
