// The signature of a split rule's routine, shared by the rule table and
// the split search.
#ifndef BRISVANE_CORE_SPLIT_RULE_FUNC_H
#define BRISVANE_CORE_SPLIT_RULE_FUNC_H

struct Node;
struct SplitInfoMax;

// Every rule entry has this signature.
typedef char (*SplitRuleFunc)(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);

#endif
