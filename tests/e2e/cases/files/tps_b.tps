LM=2
1 1
2 2
ID=sp3
LM=2
3 3
4 4
ID=sp one
LM=2
0 0
1 0
ID=sp2
LM=2
2 0
0 2
ID=sp4
