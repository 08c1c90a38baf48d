# Writes the lab build's browser trust: the SPKI hash of the lab certificate
# (made in the lab's state folder if missing). Run as: cmake -DLAB=… -DSTATE=… -DOUT=… -P
execute_process(COMMAND ${LAB} --state ${STATE} --print-spki
                OUTPUT_VARIABLE spki OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR spki STREQUAL "")
  message(FATAL_ERROR "vorna-lab could not make or read its certificate in ${STATE}")
endif()
file(WRITE ${OUT}.tmp "// Generated for the lab build: the browser trusts the lab certificate.\nnamespace vorna::chromium { extern const char kTrustedSpki[] = \"${spki}\"; }\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
