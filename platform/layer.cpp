// The OS/2 layer library. The services live in the directories beside this file, one per family.
