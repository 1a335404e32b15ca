/*
 * Holds the name each recovery tag prints under; tags flagged true take the formatter's number
 * path, the rest print as quoted text.
 */
#include "recovery/fix_tags.h"

const std::map<int, fix_tag> fix_tags = {
    {0, {"msg", true}},
    {8, {"BeginString", false}},
    {9, {"BodyLength", true}},
    {10, {"CheckSum", true}},
    {35, {"MessageType", false}},
    {262, {"MDReqId", false}},
    {553, {"Username", false}},
    {554, {"Password", false}},
    {1182, {"ApplBegSeqNum", true}},
    {1183, {"ApplEndSeqNum", true}},
    {9999, {"ts", true}},
};
