#!/usr/bin/env python3
"""The table of the search-strength benchmark from its result lines.

    strength_table.py bench/results/search-strength.txt

Real sets: D + L at the cheapest root and wall time per mode.  Simulated
sets: per group of species, gene trees and error, over the seeds that ran in
all four modes, the mean change of D + L at the cheapest root against the
default run, how many runs got better, equal or worse, the mean normalised
Robinson-Foulds distances to the true tree, the mean wall time, and how many
runs returned a tree whose own root is not its cheapest.  When a set ran more
than once in a mode, its last line counts.
"""
import sys, re, collections
rows=[]
for line in open(sys.argv[1]):
    if not line.startswith('search_strength'): continue
    f=dict(re.findall(r'(\S+?)=(\S+)', line))
    key=tuple((k,f[k]) for k in ('set','species','genetrees','rspr','seed') if k in f)
    rows.append((key,f))
by=collections.defaultdict(dict)
for key,f in rows: by[key][f['mode']]=f
modes=['none','--root-search','--starts,4','--root-search,--starts,4']
def fl(x):
    try: return float(x)
    except: return None
# per real set table
print("Real sets (one run each, seed 1): cheapest-root D+L / wall s")
print("| set | default | --root-search | --starts 4 | both |")
print("|---|---|---|---|---|")
for key in sorted(k for k in by if k[0][0]=='set'):
    m=by[key]
    cells=[]
    for mo in modes:
        if mo in m: cells.append("%s / %.1f"%(m[mo]['cheapest_root_cost'], fl(m[mo]['wall_seconds'])))
        else: cells.append("-")
    rep=by[key].get('none',{}).get('reported_cost','?')
    print("| %s (default reports %s) | %s |"%(key[0][1], rep, " | ".join(cells)))
print()
print("Simulated (unrooted gene trees): per group, mean over the seeds that finished in all four modes")
print("| species | trees | rSPR | n | mode | mean D+L - default | better/equal/worse | RF rooted | RF unrooted | wall s | default root not cheapest |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
groups=collections.defaultdict(list)
for key in by:
    if key[0][0]=='set': continue
    d=dict(key)
    if all(mo in by[key] for mo in modes):
        groups[(int(d['species']),int(d['genetrees']),int(d['rspr']))].append(by[key])
for g in sorted(groups):
    runs=groups[g]
    for mo in modes:
        diffs=[fl(r[mo]['cheapest_root_cost'])-fl(r['none']['cheapest_root_cost']) for r in runs]
        b=sum(1 for x in diffs if x<0); e=sum(1 for x in diffs if x==0); w=sum(1 for x in diffs if x>0)
        rr=sum(fl(r[mo]['rf_rooted']) for r in runs)/len(runs)
        ru=sum(fl(r[mo]['rf_unrooted']) for r in runs)/len(runs)
        wall=sum(fl(r[mo]['wall_seconds']) for r in runs)/len(runs)
        notch=sum(1 for r in runs if fl(r[mo]['reported_cost'])!=fl(r[mo]['cheapest_root_cost']))
        print("| %d | %d | %d | %d | %s | %+.1f | %d/%d/%d | %.4f | %.4f | %.1f | %d |"%(g[0],g[1],g[2],len(runs),mo.replace(',',' '),sum(diffs)/len(diffs),b,e,w,rr,ru,wall,notch))
