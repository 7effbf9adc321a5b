# Run after the framework has written the LV2 bundle's dsp.ttl (cmake -P, with TTL, MINOR and
# MICRO set). The framework takes the LV2 version from the last two parts of the product
# version, so 1.0.0 becomes lv2:minorVersion 0, which LV2 reserves for experimental plug-ins
# that hosts should hide; and it writes the empty web and mail addresses as <>, which hosts
# read as the address of the ttl file itself. Here the release version replaces the first,
# and the empty addresses are left out.
file(READ "${TTL}" ttl)
string(REPLACE "\tlv2:minorVersion 0 ;\n\tlv2:microVersion 0 ;\n"
               "\tlv2:minorVersion ${MINOR} ;\n\tlv2:microVersion ${MICRO} ;\n" ttl "${ttl}")
string(REPLACE "\t\tfoaf:homepage <> ;\n" "" ttl "${ttl}")
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" ttl "${ttl}")
file(WRITE "${TTL}" "${ttl}")
