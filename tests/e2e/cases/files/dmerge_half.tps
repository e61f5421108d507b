LM=2
1 2
3 4
ID=sp one
LM=2
5 6
